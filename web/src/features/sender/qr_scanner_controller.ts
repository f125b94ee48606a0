import type { Registry } from '../../app/registry.js';
import { Notifier } from '../../base/notifier.js';
import { displayTextOf } from '../../base/failure.js';
import { trimText } from '../../core/uid_validator.js';
import { scanRepeatWindowProvider, scanSuccessMarkDurationProvider, senderClockProvider } from './sender_timing.js';

/// What the camera page shows; every page opens with both switches off.
export interface QrScannerState {
  readonly autoSend: boolean;
  readonly onlyDataMatrix: boolean;
  /// The camera element is being replaced after the format switch changed.
  readonly isRestartingCamera: boolean;
  readonly isSending: boolean;
  readonly isSuccessVisible: boolean;
  readonly errorText?: string;
  /// A code went back to the opener; the page is closing.
  readonly hasReturnedCode: boolean;
}

export interface QrScannerPageOptions {
  /// Delivers a code; completes when delivered, fails with the failure otherwise.
  readonly autoSendAction?: (code: string) => Promise<void>;
  /// Closes the page, giving back the code read (or nothing).
  readonly close: (code?: string) => void;
}

/// The usable texts of a detection: trimmed, without empty ones, in order.
export function usableTexts(texts: ReadonlyArray<string | undefined>): string[] {
  return texts.map((text) => (text === undefined ? '' : trimText(text))).filter((text) => text !== '');
}

/// The camera page's logic: give back the first code, or with automatic sending deliver every new code
/// once and stay open. A code counts as new unless it is the last one seen and was seen less than the
/// repeat window ago; every sighting renews that time, so a code held in view goes once.
export class QrScannerController extends Notifier<QrScannerState> {
  #registry: Registry;
  #options: QrScannerPageOptions;
  #successTimer: ReturnType<typeof setTimeout> | undefined;
  #lastValue: string | undefined;
  #lastSeenAt: number | undefined;
  #closed = false;

  constructor(registry: Registry, options: QrScannerPageOptions) {
    super({
      autoSend: false,
      onlyDataMatrix: false,
      isRestartingCamera: false,
      isSending: false,
      isSuccessVisible: false,
      hasReturnedCode: false,
    });
    this.#registry = registry;
    this.#options = options;
  }

  get state(): QrScannerState {
    return this.value;
  }

  get canAutoSend(): boolean {
    return this.#options.autoSendAction !== undefined;
  }

  setAutoSend(autoSend: boolean): void {
    if (this.#closed) return;
    this.#cancelSuccessTimer();
    this.#forgetLastCode();
    this.#update({ autoSend, isSuccessVisible: false, errorText: undefined });
  }

  /// Changes the formats; the view drops its camera element while `isRestartingCamera`, so the camera is
  /// let go before a new element opens it again.
  async setOnlyDataMatrix(onlyDataMatrix: boolean): Promise<void> {
    if (this.#closed || this.value.isRestartingCamera || onlyDataMatrix === this.value.onlyDataMatrix) return;
    this.#cancelSuccessTimer();
    this.#forgetLastCode();
    this.#update({ onlyDataMatrix, isRestartingCamera: true, isSuccessVisible: false, errorText: undefined });
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!this.#closed) this.#update({ isRestartingCamera: false });
  }

  /// One detection: the texts of the codes it holds, in order (undefined for a code without text).
  /// Gives false when a code other than the one being sent came while busy: the camera offers such a
  /// code again while it stays in view, as a camera that reports continuously would.
  handleDetection(texts: ReadonlyArray<string | undefined>): boolean {
    if (this.#closed || this.value.hasReturnedCode) return true;
    for (const code of usableTexts(texts)) {
      if (!this.value.autoSend || !this.#options.autoSendAction) {
        this.#update({ hasReturnedCode: true });
        this.#closeWith(code);
        return true;
      }
      const now = this.#registry.read(senderClockProvider).monotonicMillis();
      if (this.value.isSending) {
        if (code !== this.#lastValue) return false;
        this.#lastSeenAt = now;
        return true;
      }
      const isRepeat =
        code === this.#lastValue &&
        this.#lastSeenAt !== undefined &&
        now - this.#lastSeenAt < this.#registry.read(scanRepeatWindowProvider);
      this.#lastValue = code;
      this.#lastSeenAt = now;
      if (isRepeat) continue;
      this.#cancelSuccessTimer();
      this.#update({ isSending: true, isSuccessVisible: false, errorText: undefined });
      void this.#sendAutomatically(code, this.#options.autoSendAction);
      return true;
    }
    return true;
  }

  /// The page's own close control: no code.
  close(): void {
    this.#closeWith(undefined);
  }

  async #sendAutomatically(code: string, action: (code: string) => Promise<void>): Promise<void> {
    try {
      await action(code);
    } catch (failure) {
      if (!this.#closed) this.#update({ isSending: false, isSuccessVisible: false, errorText: displayTextOf(failure) });
      return;
    }
    if (this.#closed) return;
    this.#update({ isSending: false, isSuccessVisible: true });
    globalThis.navigator?.vibrate?.(60);
    this.#successTimer = setTimeout(() => {
      this.#successTimer = undefined;
      if (!this.#closed) this.#update({ isSuccessVisible: false });
    }, this.#registry.read(scanSuccessMarkDurationProvider));
  }

  #closeWith(code: string | undefined): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#cancelSuccessTimer();
    this.#options.close(code);
  }

  #forgetLastCode(): void {
    this.#lastValue = undefined;
    this.#lastSeenAt = undefined;
  }

  #cancelSuccessTimer(): void {
    if (this.#successTimer !== undefined) clearTimeout(this.#successTimer);
    this.#successTimer = undefined;
  }

  #update(change: Partial<QrScannerState>): void {
    this.value = { ...this.value, ...change };
  }
}
