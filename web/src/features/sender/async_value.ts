import { Notifier } from '../../base/notifier.js';

/// A value read from storage, said one way wherever a screen waits for it: loading, failed or data.
/// `reloading` marks a fresh read after an invalidation, while the previous value stays shown.
export type AsyncValue<T> =
  | { readonly kind: 'loading' }
  | { readonly kind: 'failed'; readonly error: unknown; readonly reloading?: boolean }
  | { readonly kind: 'data'; readonly data: T; readonly reloading?: boolean };

export const loading: AsyncValue<never> = Object.freeze({ kind: 'loading' });

export function dataOf<T>(value: AsyncValue<T>): T | undefined {
  return value.kind === 'data' ? value.data : undefined;
}


/// Holds an AsyncValue read by `read`: the first read starts when the first watcher subscribes;
/// `invalidate` reads again while the previous value stays shown. With `discardUnwatched`, the value
/// is forgotten when the last watcher leaves, so the next watcher reads afresh.
export class AsyncValueNotifier<T> extends Notifier<AsyncValue<T>> {
  #read: () => Promise<T>;
  #discardUnwatched: boolean;
  #watchers = 0;
  #started = false;
  #generation = 0;

  constructor(read: () => Promise<T>, options: { discardUnwatched?: boolean } = {}) {
    super(loading);
    this.#read = read;
    this.#discardUnwatched = options.discardUnwatched ?? false;
  }

  override subscribe(listener: (value: AsyncValue<T>) => void): () => void {
    const unsubscribe = super.subscribe(listener);
    this.#watchers += 1;
    if (!this.#started) this.invalidate();
    let subscribed = true;
    return () => {
      if (!subscribed) return;
      subscribed = false;
      unsubscribe();
      this.#watchers -= 1;
      if (this.#watchers === 0 && this.#discardUnwatched) this.#discard();
    };
  }

  /// Reads the value again; whatever is shown stays until the new value arrives.
  invalidate(): void {
    this.#started = true;
    const generation = ++this.#generation;
    const current = this.value;
    if (current.kind !== 'loading' && !current.reloading) this.value = { ...current, reloading: true };
    let reading: Promise<T>;
    try {
      reading = this.#read();
    } catch (error) {
      reading = Promise.reject(error);
    }
    reading.then(
      (data) => {
        if (generation === this.#generation) this.value = { kind: 'data', data };
      },
      (error: unknown) => {
        if (generation === this.#generation) this.value = { kind: 'failed', error };
      },
    );
  }

  /// True from the first read until the value is discarded.
  protected get isStarted(): boolean {
    return this.#started;
  }

  /// Replaces the shown data without reading (a change the holder already knows); ignored unless data is shown.
  protected replaceData(change: (data: T) => T): boolean {
    const current = this.value;
    if (current.kind !== 'data' || current.reloading) return false;
    this.value = { kind: 'data', data: change(current.data) };
    return true;
  }

  #discard(): void {
    this.#generation += 1;
    this.#started = false;
    this.value = loading;
  }
}
