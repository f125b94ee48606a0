/// The base of the program's own failures: each says how it is shown to the user.
export class Failure extends Error {
  constructor(message: string) {
    super(message);
    this.name = new.target.name;
  }

  get displayText(): string {
    return this.message;
  }
}

/// Malformed input refused by the program itself.
export class FormatFailure extends Failure {
  override get displayText(): string {
    return `FormatException: ${this.message}`;
  }
}

/// An operation called in a state that does not allow it.
export class StateFailure extends Failure {
  override get displayText(): string {
    return `Bad state: ${this.message}`;
  }
}

/// An operation this platform does not offer.
export class UnsupportedFailure extends Failure {
  override get displayText(): string {
    return `Unsupported operation: ${this.message}`;
  }
}

/// A wait that ran out; the browser has no time-out failure of its own for these waits.
export class TimeoutFailure extends Failure {
  constructor(what: string, readonly limitMs: number) {
    super(`${what} did not complete within ${formatSeconds(limitMs)}`);
  }

  override get displayText(): string {
    return `TimeoutException: ${this.message}`;
  }
}

function formatSeconds(ms: number): string {
  return ms % 1000 === 0 ? `${ms / 1000} s` : `${ms} ms`;
}

/// The text shown for any failure: the program's own failures say it themselves; failures raised by the
/// browser (network errors, aborted requests) are shown with the browser's own name and description.
export function displayTextOf(error: unknown): string {
  if (error instanceof Failure) return error.displayText;
  if (error instanceof Error || isDomException(error)) {
    const { name, message } = error as Error;
    return message ? `${name}: ${message}` : name;
  }
  return String(error);
}

function isDomException(error: unknown): boolean {
  return typeof DOMException !== 'undefined' && error instanceof DOMException;
}
