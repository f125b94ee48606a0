import type { ReceivedQrEntry } from './received_qr_entry.js';

/// One change of the received codes table, told at the moment it is made.
export type ReceivedCodesChange =
  | { readonly kind: 'inserted'; readonly index: number }
  | { readonly kind: 'removed'; readonly index: number }
  | { readonly kind: 'updated'; readonly index: number }
  | { readonly kind: 'cleared' };

/// The received codes table, newest first, changed row by row: a new code is one row at the top, and the
/// row pushed out by the limit is one row off the bottom. Listeners hear each change as it happens.
export class ReceivedCodesList {
  #rows: ReceivedQrEntry[] = [];
  #listeners = new Set<(change: ReceivedCodesChange) => void>();

  constructor(readonly limit: number) {}

  /// The rows, newest first. The same array changes in place; read it again after a change.
  get rows(): readonly ReceivedQrEntry[] {
    return this.#rows;
  }

  get count(): number {
    return this.#rows.length;
  }

  /// Puts the entry at the top; the oldest row goes when the table would grow beyond its limit.
  prepend(entry: ReceivedQrEntry): void {
    this.#rows.unshift(entry);
    this.#tell({ kind: 'inserted', index: 0 });
    while (this.#rows.length > this.limit) {
      this.#rows.pop();
      this.#tell({ kind: 'removed', index: this.#rows.length });
    }
  }

  /// Puts `entry` in place of the row at `index` (a row that changed where it stands).
  replace(index: number, entry: ReceivedQrEntry): void {
    if (index < 0 || index >= this.#rows.length) return;
    this.#rows[index] = entry;
    this.#tell({ kind: 'updated', index });
  }

  clear(): void {
    this.#rows = [];
    this.#tell({ kind: 'cleared' });
  }

  subscribe(listener: (change: ReceivedCodesChange) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #tell(change: ReceivedCodesChange): void {
    for (const listener of [...this.#listeners]) listener(change);
  }
}
