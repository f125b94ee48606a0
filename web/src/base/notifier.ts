/// A state holder: one current value, replaced whole on every change, and listeners told of each change.
/// Holders of lists that change row by row publish the list and the change (see ListNotifier).
export class Notifier<T> {
  #value: T;
  #listeners = new Set<(value: T) => void>();

  constructor(initial: T) {
    this.#value = initial;
  }

  get value(): T {
    return this.#value;
  }

  /// Publishes a new value; every publication notifies, with no equality test.
  protected set value(next: T) {
    this.#value = next;
    for (const listener of [...this.#listeners]) listener(next);
  }

  subscribe(listener: (value: T) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }
}

/// A broadcast event stream: events go to the listeners present when the event is sent, after the
/// current step (an event with no listener is lost).
export class EventStream<T> {
  #listeners = new Set<(event: T) => void>();
  #closed = false;

  listen(listener: (event: T) => void): () => void {
    if (this.#closed) return () => {};
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  add(event: T): void {
    if (this.#closed) return;
    const listeners = [...this.#listeners];
    queueMicrotask(() => {
      for (const listener of listeners) if (this.#listeners.has(listener)) listener(event);
    });
  }

  close(): void {
    this.#closed = true;
    this.#listeners.clear();
  }
}
