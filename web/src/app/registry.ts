/// The shared state registry: named entries, each created on first use and kept for the whole run.
/// Tests replace an entry before first use (override) -- in a browser test through
/// `globalThis.quillpostTestOverrides`, set by an init script before the page loads; nothing else reads it.
export type Factory<T> = (registry: Registry) => T;

export interface Provider<T> {
  readonly name: string;
  readonly create: Factory<T>;
}

export function provider<T>(name: string, create: Factory<T>): Provider<T> {
  return { name, create };
}

export class Registry {
  #values = new Map<string, unknown>();
  #overrides = new Map<string, unknown>();

  constructor(overrides: Record<string, unknown> = {}) {
    for (const [name, value] of Object.entries(overrides)) this.#overrides.set(name, value);
  }

  read<T>(entry: Provider<T>): T {
    if (this.#values.has(entry.name)) return this.#values.get(entry.name) as T;
    const value = this.#overrides.has(entry.name)
      ? (this.#overrides.get(entry.name) as T)
      : entry.create(this);
    this.#values.set(entry.name, value);
    return value;
  }

  /// Replaces an entry's value (tests only).
  override<T>(entry: Provider<T>, value: T): void {
    this.#values.delete(entry.name);
    this.#overrides.set(entry.name, value);
  }
}

/// Test overrides reach the page only as plain data (numbers of milliseconds and the like).
function pageOverrides(): Record<string, unknown> {
  const raw = (globalThis as { quillpostTestOverrides?: unknown }).quillpostTestOverrides;
  return raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
}

/// The registry of the running page.
export const registry = new Registry(pageOverrides());
