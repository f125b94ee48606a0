import { Failure } from '../base/failure.js';
import type { ClientMetadata, ClientPolicy } from './relay_protocol.js';

/// The relay connection's phases; never stored or compared by order.
export type ConnectionPhase =
  | 'connecting'
  | 'waitingForAutomaticRetry'
  | 'attemptsExhausted'
  | 'updateRequired'
  | 'connected';

/// One immutable snapshot of the connection. `attempt` is 1 to 3, and 0 in `updateRequired` and
/// `connected`; `uid` only in `connected`; `error` only while waiting for a retry or exhausted;
/// `metadata` and `policy` only in `updateRequired` and `connected`.
export interface ConnectionState {
  readonly phase: ConnectionPhase;
  readonly attempt: number;
  readonly uid?: string;
  readonly error?: ConnectionException;
  readonly metadata?: ClientMetadata;
  readonly policy?: ClientPolicy;
}

/// A failure of the connection; shown as its message. Failures of the send operations and of the first
/// exchange carry only the message.
export class ConnectionException extends Failure {
  readonly attempt?: number;
  readonly maxAttempts?: number;
  readonly willRetry: boolean;

  constructor(message: string, details: { attempt?: number; maxAttempts?: number; willRetry?: boolean } = {}) {
    super(message);
    this.attempt = details.attempt;
    this.maxAttempts = details.maxAttempts;
    this.willRetry = details.willRetry ?? false;
  }
}
