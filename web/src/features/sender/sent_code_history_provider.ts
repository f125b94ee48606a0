import { provider } from '../../app/registry.js';
import { usableMessageId } from '../../core/message_refusal.js';
import { preferencesStoreProvider, type PreferencesStore } from '../../core/preferences_store.js';
import { isSameUid, isValidUid, trimText } from '../../core/uid_validator.js';
import { AsyncValueNotifier } from './async_value.js';
import {
  isBlank,
  sentCodeHistoryEntryFromJson,
  sentCodeHistoryEntryToJson,
  type SentCodeHistoryEntry,
  type SentCodeHistoryStatus,
} from './sent_code_history_entry.js';
import { senderClockProvider, type SenderClock } from './sender_timing.js';

const storageKey = 'sender_sent_code_history_v1';

/// The history of delivery attempts for all receivers, newest first, one entry per code value; stored as
/// one compact JSON array under "sender_sent_code_history_v1".
export class SentCodeHistoryRepository {
  static readonly maxWritten = 40;
  static readonly maxRead = 80;
  static readonly maxShown = 10;

  constructor(
    private readonly preferences: PreferencesStore,
    private readonly clock: SenderClock,
  ) {}

  /// The entries the scanner screen shows.
  async load(): Promise<SentCodeHistoryEntry[]> {
    return this.#readAll().slice(0, SentCodeHistoryRepository.maxShown);
  }

  async loadAll(): Promise<SentCodeHistoryEntry[]> {
    return this.#readAll();
  }

  /// Records one attempt at the top, replacing the older entry of the same code; gives back the entry
  /// written, or undefined when the attempt is not recordable. Reading and writing happen in one step
  /// (the store is synchronous), so attempts finishing together never lose one another.
  async rememberAttempt(
    targetUid: string,
    value: string,
    status: SentCodeHistoryStatus,
    error?: string,
    messageId?: string,
  ): Promise<SentCodeHistoryEntry | undefined> {
    const uid = trimText(targetUid);
    if (!isValidUid(uid) || isBlank(value)) return undefined;
    const current = this.#readAll();
    const trimmedError = status === 'failed' && error !== undefined && !isBlank(error) ? trimText(error) : undefined;
    const id = usableMessageId(messageId);
    const entry: SentCodeHistoryEntry = {
      targetUid: uid,
      value,
      sentAt: this.clock.nowMicros(),
      status,
      ...(trimmedError !== undefined ? { error: trimmedError } : {}),
      ...(id !== undefined ? { messageId: id } : {}),
    };
    this.#write([entry, ...current.filter((older) => older.value !== value)]);
    return entry;
  }

  /// The receiver `from` refused the message `messageId`: the entry of that attempt sent to `from` turns
  /// failed with `error`, keeping its place, value, receiver, id and time. Only an entry whose receiver is
  /// the one that answered changes, so no other device can mark rows. Gives back the changed entry, or
  /// undefined when the history has no such attempt.
  async markRefused(from: string, messageId: string, error: string): Promise<SentCodeHistoryEntry | undefined> {
    const current = this.#readAll();
    const index = current.findIndex((entry) => entry.messageId === messageId && isSameUid(entry.targetUid, from));
    if (index < 0 || index >= SentCodeHistoryRepository.maxWritten) return undefined;
    const changed: SentCodeHistoryEntry = { ...current[index], status: 'failed', error };
    const list = [...current];
    list[index] = changed;
    this.#write(list);
    return changed;
  }

  #write(list: readonly SentCodeHistoryEntry[]): void {
    const kept = list.slice(0, SentCodeHistoryRepository.maxWritten);
    this.preferences.setString(storageKey, JSON.stringify(kept.map(sentCodeHistoryEntryToJson)));
  }

  #readAll(): SentCodeHistoryEntry[] {
    const text = this.preferences.getString(storageKey);
    if (!text) return [];
    let decoded: unknown;
    try {
      decoded = JSON.parse(text);
    } catch {
      return []; // not JSON at all
    }
    if (!Array.isArray(decoded)) return [];
    const entries: SentCodeHistoryEntry[] = [];
    const values = new Set<string>();
    for (const element of decoded) {
      const entry = sentCodeHistoryEntryFromJson(element);
      if (!entry || values.has(entry.value)) continue;
      values.add(entry.value);
      entries.push(entry);
      if (entries.length === SentCodeHistoryRepository.maxRead) break;
    }
    return entries;
  }
}

/// The rows of the scanner screen's history card. A recorded attempt changes the rows in place, as reading
/// the stored history again would: the code's older row goes, the new one comes first, the 11th drops.
export class SentCodeHistoryNotifier extends AsyncValueNotifier<readonly SentCodeHistoryEntry[]> {
  constructor(repository: SentCodeHistoryRepository) {
    super(() => repository.load(), { discardUnwatched: true });
  }

  showRecordedAttempt(entry: SentCodeHistoryEntry): void {
    const changed = this.replaceData((rows) => {
      const older = rows.findIndex((row) => row.value === entry.value);
      const next = [...rows];
      if (older === 0) {
        next[0] = entry; // the same code again: its row is updated
      } else {
        if (older > 0) next.splice(older, 1);
        next.unshift(entry);
        next.length = Math.min(next.length, SentCodeHistoryRepository.maxShown);
      }
      return next;
    });
    // Still loading, failed, or reading again: a fresh read shows the attempt (unless nobody watches).
    if (!changed && this.isStarted) this.invalidate();
  }

  /// An entry changed where it stands (a refusal arrived for it): its row changes, the order stays.
  showChangedEntry(entry: SentCodeHistoryEntry): void {
    const changed = this.replaceData((rows) =>
      rows.map((row) => (row.value === entry.value && row.messageId === entry.messageId ? entry : row)),
    );
    if (!changed && this.isStarted) this.invalidate();
  }
}

export const sentCodeHistoryRepositoryProvider = provider(
  'sentCodeHistoryRepositoryProvider',
  (registry) => new SentCodeHistoryRepository(registry.read(preferencesStoreProvider), registry.read(senderClockProvider)),
);

/// Read afresh whenever a screen starts watching it; forgotten when none does.
export const sentCodeHistoryProvider = provider(
  'sentCodeHistoryProvider',
  (registry) => new SentCodeHistoryNotifier(registry.read(sentCodeHistoryRepositoryProvider)),
);
