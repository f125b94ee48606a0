import { del, get, set } from 'idb-keyval';
import { provider } from '../app/registry.js';

/// Where the relay's authentication token is kept between runs.
export interface AuthTokenStorage {
  read(): Promise<string | undefined>;
  write(token: string): Promise<void>;
  delete(): Promise<void>;
}

const tokenKey = 'relay_auth_token';

/// The browser has no secure store: the token lives in the origin's IndexedDB (idb-keyval's default
/// database), out of localStorage, the address bar and any log, and is never synchronised by the browser.
export class IndexedDbAuthTokenStorage implements AuthTokenStorage {
  async read(): Promise<string | undefined> {
    const value = await get<unknown>(tokenKey);
    return typeof value === 'string' ? value : undefined;
  }

  write(token: string): Promise<void> {
    return set(tokenKey, token);
  }

  delete(): Promise<void> {
    return del(tokenKey);
  }
}

export const authTokenStorageProvider = provider<AuthTokenStorage>(
  'authTokenStorageProvider',
  () => new IndexedDbAuthTokenStorage(),
);
