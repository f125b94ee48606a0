import { provider } from '../../app/registry.js';
import { displayTextOf } from '../../base/failure.js';
import { Notifier } from '../../base/notifier.js';
import { type DevicePlatform, devicePlatformProvider } from '../../core/device_platform_provider.js';
import { type PreferencesStore, preferencesStoreProvider } from '../../core/preferences_store.js';
import type { RelayMessage } from '../../core/relay_protocol.js';
import { type ArrivedRelayMessage, relayMessageInboxProvider } from '../../core/relay_message_inbox.js';
import { isRefusalPayload } from '../../core/message_refusal.js';
import { trimText } from '../../core/uid_validator.js';
import { ReceivedCodesList } from './received_codes_list.js';
import { type ReceiverOutputMode, receiverOutputModes } from './received_qr_entry.js';
import { TakenMessageIds, takenMessageIdsProvider } from './taken_message_ids.js';

/// The receiver's settings and error banner, as one immutable snapshot. The table is not part of it: it
/// changes row by row in `ReceiverOutputNotifier.entries`.
export interface ReceiverOutputState {
  readonly mode: ReceiverOutputMode;
  /// Fixed when the state is first built: true on Windows, Linux and macOS, so false in the browser,
  /// where only `none` can be selected.
  readonly isOutputSupported: boolean;
  /// True until the stored settings have been read; messages wait meanwhile.
  readonly isLoadingSettings: boolean;
  /// The text of the error banner.
  readonly lastError?: string;
}

/// Where the holder hears incoming relay messages (the connection's inbox, which keeps the codes that
/// arrived before the holder existed).
export interface RelayMessageSource {
  listen(listener: (arrived: ArrivedRelayMessage) => void): () => void;
}

export interface ReceiverOutputDependencies {
  readonly messages: RelayMessageSource;
  /// The messages taken in so far; in memory only when not given.
  readonly takenMessages?: TakenMessageIds;
  readonly preferences: PreferencesStore;
  readonly platform: DevicePlatform;
  readonly now?: () => Date;
}

/// The table keeps the newest rows up to this count.
export const maxEntries = 250;

const modeKey = 'receiver_output_mode';

/// The code a relay payload carries: its "qr_code" member when the payload is an object and the member
/// is a text that is not blank after trimming, exactly as received (untrimmed); none otherwise.
export function qrCodeFromRelayPayload(payload: unknown): string | undefined {
  if (typeof payload !== 'object' || payload === null || Array.isArray(payload)) return undefined;
  if (!Object.hasOwn(payload, 'qr_code')) return undefined;
  const code: unknown = (payload as Record<string, unknown>)['qr_code'];
  if (typeof code !== 'string' || trimText(code) === '') return undefined;
  return code;
}

/// The receiver's state holder in the browser: takes the code of every incoming relay message into the
/// table (newest first, at most 250 rows) and shows why a message without a usable code was dropped.
/// The output back-ends exist only on the desktop; the browser's platform (`web`) allows `none` alone, so
/// every row is `received` and nothing is ever queued for output. A message is taken in at most once per
/// sender and id: one that comes again (a sender's retry) adds no row and marks the row it made. It never
/// refuses a code, so it never answers one; a refusal sent to it is dropped without a word.
export class ReceiverOutputNotifier extends Notifier<ReceiverOutputState> {
  /// The received codes, newest first.
  readonly entries = new ReceivedCodesList(maxEntries);

  #preferences: PreferencesStore;
  #taken: TakenMessageIds;
  #now: () => Date;
  #pendingMessages: ArrivedRelayMessage[] = [];
  #isDisposed = false;
  #unsubscribe: () => void;

  constructor(dependencies: ReceiverOutputDependencies) {
    const { platform } = dependencies;
    super({
      mode: 'none',
      isOutputSupported: platform === 'windows' || platform === 'linux' || platform === 'macos',
      isLoadingSettings: true,
    });
    this.#preferences = dependencies.preferences;
    this.#taken = dependencies.takenMessages ?? new TakenMessageIds();
    this.#now = dependencies.now ?? (() => new Date());
    this.#unsubscribe = dependencies.messages.listen((arrived) => this.receiveMessage(arrived.message, arrived.receivedAt));
    void this.#restoreSettings();
  }

  /// Stops taking messages; a restore still running publishes nothing afterwards.
  dispose(): void {
    this.#isDisposed = true;
    this.#unsubscribe();
  }

  /// Stores the mode; a mode other than `none` is ignored where there is no output. A failed write goes
  /// to the caller, the published state stays.
  async selectMode(mode: ReceiverOutputMode): Promise<void> {
    if (mode !== 'none' && !this.value.isOutputSupported) return;
    // Only the serial port mode without a port would set a banner; it cannot be chosen here.
    this.#publish({ mode, lastError: undefined });
    this.#preferences.setString(modeKey, mode);
  }

  /// Empties the table and the banner.
  clearEntries(): void {
    this.entries.clear();
    this.#publish({ lastError: undefined });
  }

  clearError(): void {
    this.#publish({ lastError: undefined });
  }

  /// Outputs a row again through the current mode; with `none`, the only mode here, it says so instead.
  repeatOutput(_id: string): void {
    if (this.value.mode === 'none') {
      this.#publish({ lastError: 'Выберите клавиатуру, COM-порт или 1С Native API для повторного вывода' });
    }
  }

  /// Queued while the settings load, processed at once otherwise.
  receiveMessage(message: RelayMessage, receivedAt: Date = this.#now()): void {
    if (this.#isDisposed) return;
    if (this.value.isLoadingSettings) this.#pendingMessages.push({ message, receivedAt });
    else this.#processMessage(message, receivedAt);
  }

  #processMessage(message: RelayMessage, receivedAt: Date): void {
    // An answer about a code this device sent (it was a sender too), not a code.
    if (isRefusalPayload(message.payload)) return;
    const code = qrCodeFromRelayPayload(message.payload);
    if (code === undefined) {
      this.#publish({ lastError: `Сообщение ${message.id} не содержит непустое поле payload.qr_code` });
      return;
    }
    if (this.#taken.has(message.from, message.id)) {
      this.#markReceivedAgain(message);
      return;
    }
    this.#taken.remember(message.from, message.id);
    const mode = this.value.mode;
    this.entries.prepend({
      id: message.id,
      from: message.from,
      qrCode: code,
      receivedAt,
      outputMode: mode,
      status: mode === 'none' ? 'received' : 'pending',
    });
    this.#publish({ lastError: undefined });
  }

  /// The row of a message that came again says so; the table keeps one row for it.
  #markReceivedAgain(message: RelayMessage): void {
    const rows = this.entries.rows;
    const index = rows.findIndex((row) => row.id === message.id && row.from === message.from);
    if (index < 0) return; // cleared or pushed out: nothing to mark
    const row = rows[index];
    this.entries.replace(index, { ...row, receivedAgain: (row.receivedAgain ?? 0) + 1 });
  }

  async #restoreSettings(): Promise<void> {
    let restored: Partial<ReceiverOutputState>;
    // Messages wait for the taken ones too: one kept from before a reload must not pass as new.
    await this.#taken.load();
    try {
      // The holder is handed out first; the settings arrive as a later snapshot.
      await Promise.resolve();
      const stored = this.#preferences.getString(modeKey);
      const mode = receiverOutputModes.find((name) => name === stored) ?? 'none';
      // The stored value stays as it is, even when it names a mode this platform cannot use.
      restored = { mode: this.value.isOutputSupported ? mode : 'none', lastError: undefined };
    } catch (error) {
      restored = { lastError: `Не удалось загрузить настройки приёмника: ${displayTextOf(error)}` };
    }
    if (this.#isDisposed) return;
    this.#publish({ ...restored, isLoadingSettings: false });
    const pending = this.#pendingMessages;
    this.#pendingMessages = [];
    for (const { message, receivedAt } of pending) this.#processMessage(message, receivedAt);
  }

  #publish(changes: Partial<Omit<ReceiverOutputState, 'isOutputSupported'>>): void {
    this.value = { ...this.value, ...changes };
  }
}

/// The incoming relay messages the receiver listens to: the connection's inbox.
export const receiverRelayMessagesProvider = provider<RelayMessageSource>(
  'receiverRelayMessagesProvider',
  (registry) => registry.read(relayMessageInboxProvider),
);

/// The receiver holder: created when the output mode screen is first shown, then kept for the run.
export const receiverOutputProvider = provider(
  'receiverOutputProvider',
  (registry) =>
    new ReceiverOutputNotifier({
      messages: registry.read(receiverRelayMessagesProvider),
      takenMessages: registry.read(takenMessageIdsProvider),
      preferences: registry.read(preferencesStoreProvider),
      platform: registry.read(devicePlatformProvider),
    }),
);
