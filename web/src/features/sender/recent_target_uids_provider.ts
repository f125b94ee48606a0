import { provider } from '../../app/registry.js';
import { preferencesStoreProvider, type PreferencesStore } from '../../core/preferences_store.js';
import { isValidUid, trimText } from '../../core/uid_validator.js';
import { AsyncValueNotifier } from './async_value.js';

const storageKey = 'recent_target_uids';

/// The receivers that codes were last delivered to, newest first, at most 2; stored as a list of texts
/// under "recent_target_uids".
export class RecentTargetUidsRepository {
  static readonly maxCount = 2;

  constructor(private readonly preferences: PreferencesStore) {}

  async load(): Promise<string[]> {
    return this.#readValid().slice(0, RecentTargetUidsRepository.maxCount);
  }

  /// Puts a UID first; an invalid one is not written. Read and write happen in one step, so two
  /// deliveries finishing together cannot lose one another's receiver.
  async remember(uid: string): Promise<void> {
    const trimmed = trimText(uid);
    if (!isValidUid(trimmed)) return;
    const list = [trimmed, ...this.#readValid().filter((stored) => stored !== trimmed)];
    this.preferences.setStringList(storageKey, list.slice(0, RecentTargetUidsRepository.maxCount));
  }

  #readValid(): string[] {
    return (this.preferences.getStringList(storageKey) ?? []).filter((uid) => isValidUid(uid));
  }
}

export const recentTargetUidsRepositoryProvider = provider(
  'recentTargetUidsRepositoryProvider',
  (registry) => new RecentTargetUidsRepository(registry.read(preferencesStoreProvider)),
);

/// The recent receivers as the target screen shows them: read when first watched, kept for the whole run,
/// read again when invalidated (after every successful delivery).
export const recentTargetUidsProvider = provider(
  'recentTargetUidsProvider',
  (registry) => {
    const repository = registry.read(recentTargetUidsRepositoryProvider);
    return new AsyncValueNotifier<readonly string[]>(() => repository.load());
  },
);
