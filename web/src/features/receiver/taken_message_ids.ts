import { get, set } from 'idb-keyval';
import { provider } from '../../app/registry.js';

/// Where the taken (sender, message id) pairs are kept between runs.
export interface TakenMessageIdsStore {
  read(): Promise<unknown>;
  write(pairs: ReadonlyArray<readonly [string, string]>): Promise<void>;
}

const storageKey = 'receiver_taken_message_ids_v1';

/// The origin's IndexedDB (idb-keyval's default database, as the relay token): an array of
/// [sender UID, message id] pairs, oldest first.
export class IndexedDbTakenMessageIdsStore implements TakenMessageIdsStore {
  read(): Promise<unknown> {
    return get<unknown>(storageKey);
  }

  write(pairs: ReadonlyArray<readonly [string, string]>): Promise<void> {
    return set(storageKey, pairs);
  }
}

/// A pair read back from storage: two texts, or nothing.
function storedPair(element: unknown): readonly [string, string] | undefined {
  if (!Array.isArray(element) || element.length !== 2) return undefined;
  const [from, id] = element as unknown[];
  return typeof from === 'string' && typeof id === 'string' ? [from, id] : undefined;
}

/// The (sender UID, message id) pairs this receiver has taken in: the last 10,000, oldest forgotten first,
/// kept across a reload. A message whose pair is here came again (a sender's retry of an attempt whose
/// acknowledgement it lost) and is not taken a second time. Writing never holds up a row: changes are
/// written after the fact, several at once when they come quickly; a failed write keeps the pairs in memory.
export class TakenMessageIds {
  static readonly capacity = 10_000;

  // Insertion order is age order; the key joins the two texts (a UID holds no line break).
  #pairs = new Map<string, readonly [string, string]>();
  #writing: Promise<void> | undefined;
  #isDirty = false;

  constructor(
    private readonly store?: TakenMessageIdsStore,
    private readonly capacity = TakenMessageIds.capacity,
  ) {}

  get count(): number {
    return this.#pairs.size;
  }

  /// Reads the stored pairs in front of any taken meanwhile. A damaged or unreadable value counts as none.
  async load(): Promise<void> {
    let stored: unknown;
    try {
      stored = await this.store?.read();
    } catch {
      stored = undefined;
    }
    if (!Array.isArray(stored)) return;
    const taken = this.#pairs;
    this.#pairs = new Map();
    for (const element of stored) {
      const pair = storedPair(element);
      if (pair) this.#pairs.set(keyOf(pair[0], pair[1]), pair);
    }
    for (const [key, pair] of taken) {
      this.#pairs.delete(key);
      this.#pairs.set(key, pair);
    }
    this.#trim();
  }

  has(from: string, id: string): boolean {
    return this.#pairs.has(keyOf(from, id));
  }

  /// Takes a pair in as the newest; the oldest goes beyond the capacity. The write follows later.
  remember(from: string, id: string): void {
    const key = keyOf(from, id);
    this.#pairs.delete(key);
    this.#pairs.set(key, [from, id]);
    this.#trim();
    this.#scheduleWrite();
  }

  /// Resolves when every change so far has been written (or has failed to be).
  async flushed(): Promise<void> {
    while (this.#writing) await this.#writing;
  }

  #trim(): void {
    for (const key of this.#pairs.keys()) {
      if (this.#pairs.size <= this.capacity) break;
      this.#pairs.delete(key);
    }
  }

  #scheduleWrite(): void {
    if (!this.store) return;
    this.#isDirty = true;
    this.#writing ??= this.#writeWhileDirty();
  }

  async #writeWhileDirty(): Promise<void> {
    // After the current step, so codes taken in together are one write.
    await Promise.resolve();
    try {
      while (this.#isDirty) {
        this.#isDirty = false;
        try {
          await this.store!.write([...this.#pairs.values()]);
        } catch {
          // Storage refused (full, blocked): the pairs stay known for this run.
        }
      }
    } finally {
      this.#writing = undefined;
    }
  }
}

function keyOf(from: string, id: string): string {
  return `${from}\n${id}`;
}

export const takenMessageIdsStoreProvider = provider<TakenMessageIdsStore>(
  'takenMessageIdsStoreProvider',
  () => new IndexedDbTakenMessageIdsStore(),
);

/// With the receiver holder: created with it, kept for the run.
export const takenMessageIdsProvider = provider(
  'takenMessageIdsProvider',
  (registry) => new TakenMessageIds(registry.read(takenMessageIdsStoreProvider)),
);
