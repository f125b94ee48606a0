import { provider } from '../../app/registry.js';
import { connectionProvider } from '../../core/connection_provider.js';
import { refusedByReceiverText, refusedMessageIdOf } from '../../core/message_refusal.js';
import type { RelayMessage } from '../../core/relay_protocol.js';
import type { SentCodeHistoryEntry } from './sent_code_history_entry.js';
import {
  sentCodeHistoryProvider,
  sentCodeHistoryRepositoryProvider,
  type SentCodeHistoryNotifier,
  type SentCodeHistoryRepository,
} from './sent_code_history_provider.js';

/// A receiver's answer that it refused one of this sender's messages.
export interface RefusedAttempt {
  /// The receiver that refused (the "from" of its answer).
  readonly from: string;
  readonly messageId: string;
}

interface MessageSource {
  listen(listener: (message: RelayMessage) => void): () => void;
}

/// Hears the refusals receivers send back, for as long as the connection lives (the scanner screen need not
/// be open): the history entry of the refused attempt turns failed with the refusal's text, and the open
/// scanner screen hears of it. Malformed refusals and codes are not its business and pass unseen.
export class SentCodeRefusals {
  #listeners = new Set<(refused: RefusedAttempt) => void>();
  // One refusal at a time: each is a read-modify-write of the stored history.
  #work: Promise<void> = Promise.resolve();

  constructor(
    messages: MessageSource,
    private readonly repository: SentCodeHistoryRepository,
    private readonly history: () => SentCodeHistoryNotifier,
  ) {
    messages.listen((message) => {
      const messageId = refusedMessageIdOf(message.payload);
      if (messageId === undefined) return;
      const refused = { from: message.from, messageId };
      this.#work = this.#work.then(() => this.#apply(refused));
    });
  }

  /// Listeners hear every well-formed refusal, after its history entry (if any) has been changed.
  listen(listener: (refused: RefusedAttempt) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /// Resolves once the refusals heard so far have been applied.
  settled(): Promise<void> {
    return this.#work;
  }

  async #apply(refused: RefusedAttempt): Promise<void> {
    let entry: SentCodeHistoryEntry | undefined;
    try {
      entry = await this.repository.markRefused(refused.from, refused.messageId, refusedByReceiverText);
    } catch {
      entry = undefined; // a store that refuses writing keeps the history as it was
    }
    if (entry) this.history().showChangedEntry(entry);
    for (const listener of [...this.#listeners]) listener(refused);
  }
}

/// Created with the root layout, so refusals are heard from the first connection on.
export const sentCodeRefusalsProvider = provider(
  'sentCodeRefusalsProvider',
  (registry) =>
    new SentCodeRefusals(
      registry.read(connectionProvider).messages,
      registry.read(sentCodeHistoryRepositoryProvider),
      () => registry.read(sentCodeHistoryProvider),
    ),
);
