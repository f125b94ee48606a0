import { provider } from '../app/registry.js';
import type { EventStream } from '../base/notifier.js';
import { connectionProvider } from './connection_provider.js';
import { isRefusalPayload } from './message_refusal.js';
import type { RelayMessage } from './relay_protocol.js';

/// A relay message with the moment it reached this page.
export interface ArrivedRelayMessage {
  readonly message: RelayMessage;
  readonly receivedAt: Date;
}

/// Incoming relay messages of the connection, from the moment the connection exists. While nobody listens,
/// the newest messages are kept (at most `capacity`, as many as the receiver's table holds), so codes that
/// arrive before the receiver's screen is first opened are not lost while the relay tells their sender they
/// were delivered. The first listener gets the kept messages at once, oldest first, then each new one.
export class RelayMessageInbox {
  static readonly capacity = 250;

  #kept: ArrivedRelayMessage[] = [];
  #listeners = new Set<(arrived: ArrivedRelayMessage) => void>();

  constructor(messages: EventStream<RelayMessage>, now: () => Date = () => new Date()) {
    messages.listen((message) => this.#accept({ message, receivedAt: now() }));
  }

  get keptCount(): number {
    return this.#kept.length;
  }

  listen(listener: (arrived: ArrivedRelayMessage) => void): () => void {
    this.#listeners.add(listener);
    const kept = this.#kept;
    this.#kept = [];
    for (const arrived of kept) listener(arrived);
    return () => this.#listeners.delete(listener);
  }

  #accept(arrived: ArrivedRelayMessage): void {
    if (this.#listeners.size === 0) {
      // A refusal is an answer to this device as a sender (heard by the sender's history), never a code:
      // keeping it would only push a waiting code out.
      if (isRefusalPayload(arrived.message.payload)) return;
      this.#kept.push(arrived);
      if (this.#kept.length > RelayMessageInbox.capacity) this.#kept.shift();
      return;
    }
    for (const listener of [...this.#listeners]) listener(arrived);
  }
}

/// The inbox of the relay connection; the root layout reads it together with the connection.
export const relayMessageInboxProvider = provider(
  'relayMessageInboxProvider',
  (registry) => new RelayMessageInbox(registry.read(connectionProvider).messages),
);
