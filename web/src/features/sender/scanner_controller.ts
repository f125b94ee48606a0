import type { Registry } from '../../app/registry.js';
import { Notifier } from '../../base/notifier.js';
import { displayTextOf, FormatFailure, StateFailure } from '../../base/failure.js';
import { connectionProvider } from '../../core/connection_provider.js';
import { refusedByReceiverText } from '../../core/message_refusal.js';
import { isSameUid, isValidUid, trimText } from '../../core/uid_validator.js';
import { recentTargetUidsProvider, recentTargetUidsRepositoryProvider } from './recent_target_uids_provider.js';
import { isBlank, type SentCodeHistoryEntry, type SentCodeHistoryStatus } from './sent_code_history_entry.js';
import { sentCodeHistoryProvider, sentCodeHistoryRepositoryProvider } from './sent_code_history_provider.js';
import { sentCodeRefusalsProvider, type RefusedAttempt } from './sent_code_refusals.js';
import { deliverySuccessNoticeDurationProvider, senderClockProvider } from './sender_timing.js';
import { targetUidProvider } from './target_uid_provider.js';

export const emptyCodeText = 'Введите или отсканируйте код';

/// What `deliverCode` is told besides the code.
export interface DeliveryOptions {
  /// The field is emptied after an acknowledgement (default true).
  readonly clearInputOnSuccess?: boolean;
  /// Sends again under the id of an earlier attempt, so a receiver that took it in already outputs it no
  /// second time; a new id is made otherwise.
  readonly messageId?: string;
  /// The receiver of that earlier attempt; the selected receiver otherwise.
  readonly targetUid?: string;
}

/// What the scanner screen shows of one screen instance's deliveries.
export interface ScannerState {
  /// The code input field's text.
  readonly input: string;
  /// The field's validation message, set only when the screen validates.
  readonly inputError?: string;
  readonly isSending: boolean;
  readonly isSuccessVisible: boolean;
  readonly errorText?: string;
  /// `sentAt` of the history entry being sent again.
  readonly repeatingSentAt?: number;
}

/// Light haptic confirmation where the device has it.
function vibrate(): void {
  globalThis.navigator?.vibrate?.(60);
}

/// The scanner screen's own state and its deliveries; one per screen instance, disposed with the screen.
/// A delivery still waiting when the screen goes finishes and records its attempt but changes nothing here.
export class ScannerController extends Notifier<ScannerState> {
  #registry: Registry;
  #messageCounter = 0;
  #successTimer: ReturnType<typeof setTimeout> | undefined;
  #closed = false;
  /// The id and receiver of this screen's latest attempt: a refusal of it is shown under the send button.
  #latestAttempt: RefusedAttempt | undefined;
  #stopRefusals: () => void;

  constructor(registry: Registry) {
    super({ input: '', isSending: false, isSuccessVisible: false });
    this.#registry = registry;
    this.#stopRefusals = registry.read(sentCodeRefusalsProvider).listen((refused) => this.#showRefusal(refused));
  }

  get state(): ScannerState {
    return this.value;
  }

  get isClosed(): boolean {
    return this.#closed;
  }

  setInput(text: string): void {
    if (!this.#closed) this.#update({ input: text });
  }

  /// "scan-", wall-clock microseconds in base 36, "-", this screen's message count (then counted up).
  createMessageId(): string {
    const micros = Math.trunc(this.#registry.read(senderClockProvider).nowMicros());
    return `scan-${micros.toString(36)}-${this.#messageCounter++}`;
  }

  /// Sends one code to the selected receiver (or the one given) and waits for the relay's acknowledgement;
  /// every attempt that reaches the relay is recorded in the history with its message id. Fails with the
  /// failure the caller shows.
  async deliverCode(code: string, options: DeliveryOptions = {}): Promise<void> {
    const { clearInputOnSuccess = true } = options;
    if (this.value.isSending) throw new StateFailure('Предыдущий код ещё отправляется');
    const targetUid =
      options.targetUid !== undefined ? trimText(options.targetUid) : this.#registry.read(targetUidProvider).value;
    if (targetUid === undefined || !isValidUid(targetUid))
      throw new FormatFailure('Сначала выберите корректный UID получателя');
    const connection = this.#registry.read(connectionProvider);
    const recents = this.#registry.read(recentTargetUidsRepositoryProvider);

    const id = options.messageId ?? this.createMessageId();
    this.#latestAttempt = { from: targetUid, messageId: id };
    this.#cancelSuccessTimer();
    this.#update({ isSending: true, isSuccessVisible: false, errorText: undefined });

    try {
      await connection.sendRelayMessageAndWait(id, { qr_code: code }, targetUid);
    } catch (failure) {
      await this.#record(targetUid, code, 'failed', id, displayTextOf(failure));
      if (!this.#closed) this.#update({ isSending: false });
      throw failure;
    }
    await this.#record(targetUid, code, 'delivered', id);
    try {
      await recents.remember(targetUid);
    } catch {
      // The delivery stands; the stored list stays as it was.
    }
    if (this.#closed) return;
    this.#registry.read(recentTargetUidsProvider).invalidate();
    this.#update(clearInputOnSuccess ? { input: '', isSending: false } : { isSending: false });
  }

  /// The send button: validates the field and delivers its trimmed text.
  async send(): Promise<void> {
    if (this.value.isSending || this.#closed) return;
    if (!this.validate()) return;
    await this.#deliverShowingOutcome(trimText(this.value.input), { clearInputOnSuccess: true });
  }

  /// Sends a history entry's code again, unchanged. A failed attempt that kept its message id goes again
  /// under that id to its own receiver, so a receiver that did take it in does not output it twice; any
  /// other entry is a deliberate new sending: a new id, to the receiver selected now.
  async repeatHistoryEntry(entry: SentCodeHistoryEntry): Promise<void> {
    if (this.value.isSending || this.#closed) return;
    this.#update({ repeatingSentAt: entry.sentAt });
    // A failed attempt may have reached its receiver with only the acknowledgement lost: sent again to that
    // same receiver it goes under its own id, which the receiver takes in once. Repeats always go to the
    // receiver selected now; to another one the code is a new message.
    const selected = this.#registry.read(targetUidProvider).value;
    const sameAttempt =
      entry.status === 'failed' &&
      entry.messageId !== undefined &&
      selected !== undefined &&
      isSameUid(selected, entry.targetUid)
        ? { messageId: entry.messageId }
        : {};
    await this.#deliverShowingOutcome(entry.value, { clearInputOnSuccess: false, ...sameAttempt });
    if (!this.#closed) this.#update({ repeatingSentAt: undefined });
  }

  /// The camera page's automatic sending: its outcome goes back to the page, which shows it.
  sendScannedCodeAutomatically(code: string): Promise<void> {
    return this.deliverCode(trimText(code), { clearInputOnSuccess: true });
  }

  /// A code returned by the camera page goes into the field, not yet sent.
  acceptCameraCode(code: string): void {
    if (this.#closed) return;
    this.#update({ input: code, errorText: undefined, isSuccessVisible: false });
    this.validate();
  }

  /// Validates the code field on request; the message stays until the next validation.
  validate(): boolean {
    const inputError = isBlank(this.value.input) ? emptyCodeText : undefined;
    this.#update({ inputError });
    return inputError === undefined;
  }

  /// "Доставлено" for a while; a new success starts the while again.
  showDeliverySuccess(): void {
    this.#cancelSuccessTimer();
    this.#update({ isSuccessVisible: true });
    vibrate();
    this.#successTimer = setTimeout(() => {
      this.#successTimer = undefined;
      if (!this.#closed) this.#update({ isSuccessVisible: false });
    }, this.#registry.read(deliverySuccessNoticeDurationProvider));
  }

  /// The screen is gone: timers stop; deliveries in flight finish without touching this state.
  dispose(): void {
    this.#closed = true;
    this.#cancelSuccessTimer();
    this.#stopRefusals();
  }

  /// The receiver refused this screen's latest attempt: its text replaces "Доставлено" under the button.
  /// A refusal of an earlier attempt only changes its history row.
  #showRefusal(refused: RefusedAttempt): void {
    const latest = this.#latestAttempt;
    if (this.#closed || latest === undefined || latest.messageId !== refused.messageId) return;
    // While the same id is out again, a refusal can only be the earlier attempt's, late: the answer to
    // this one comes after its acknowledgement.
    if (this.value.isSending) return;
    if (!isSameUid(latest.from, refused.from)) return;
    this.#cancelSuccessTimer();
    this.#update({ isSuccessVisible: false, errorText: refusedByReceiverText });
  }

  async #deliverShowingOutcome(code: string, options: DeliveryOptions): Promise<void> {
    try {
      await this.deliverCode(code, options);
    } catch (failure) {
      if (!this.#closed) this.#update({ errorText: displayTextOf(failure) });
      return;
    }
    if (!this.#closed) this.showDeliverySuccess();
  }

  async #record(
    targetUid: string,
    code: string,
    status: SentCodeHistoryStatus,
    messageId: string,
    error?: string,
  ): Promise<void> {
    let entry: SentCodeHistoryEntry | undefined;
    try {
      entry = await this.#registry
        .read(sentCodeHistoryRepositoryProvider)
        .rememberAttempt(targetUid, code, status, error, messageId);
    } catch {
      return; // never reaches the user: the stored history simply stays as it was
    }
    // The holder lives only while a screen watches it; another scanner screen opened meanwhile sees it too.
    if (entry) this.#registry.read(sentCodeHistoryProvider).showRecordedAttempt(entry);
  }

  #cancelSuccessTimer(): void {
    if (this.#successTimer !== undefined) clearTimeout(this.#successTimer);
    this.#successTimer = undefined;
  }

  #update(change: Partial<ScannerState>): void {
    this.value = { ...this.value, ...change };
  }
}
