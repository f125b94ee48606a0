import { provider } from '../app/registry.js';

/// The preferences store: texts, truth values and lists of texts under string keys, kept in the page's
/// localStorage. Texts are stored as they are, truth values as "true"/"false", lists as a JSON array.
/// Every operation may throw where the browser refuses storage (blocked or full).
export interface PreferencesStore {
  getString(key: string): string | undefined;
  setString(key: string, value: string): void;
  getBool(key: string): boolean | undefined;
  setBool(key: string, value: boolean): void;
  getStringList(key: string): string[] | undefined;
  setStringList(key: string, value: readonly string[]): void;
  remove(key: string): void;
}

export class LocalPreferencesStore implements PreferencesStore {
  /// `storage` is looked up on every call, since reading `localStorage` itself throws where the browser
  /// blocks storage for the page.
  constructor(private readonly storageOf: () => Storage = () => localStorage) {}

  private get storage(): Storage {
    return this.storageOf();
  }

  getString(key: string): string | undefined {
    return this.storage.getItem(key) ?? undefined;
  }

  setString(key: string, value: string): void {
    this.storage.setItem(key, value);
  }

  getBool(key: string): boolean | undefined {
    const text = this.storage.getItem(key);
    return text === 'true' ? true : text === 'false' ? false : undefined;
  }

  setBool(key: string, value: boolean): void {
    this.storage.setItem(key, String(value));
  }

  /// A stored value that is not a JSON array of texts reads as absent.
  getStringList(key: string): string[] | undefined {
    const text = this.storage.getItem(key);
    if (text === null) return undefined;
    try {
      const value: unknown = JSON.parse(text);
      return Array.isArray(value) && value.every((item) => typeof item === 'string') ? value : undefined;
    } catch {
      return undefined;
    }
  }

  setStringList(key: string, value: readonly string[]): void {
    this.storage.setItem(key, JSON.stringify(value));
  }

  remove(key: string): void {
    this.storage.removeItem(key);
  }
}

export const preferencesStoreProvider = provider<PreferencesStore>(
  'preferencesStoreProvider',
  () => new LocalPreferencesStore(),
);
