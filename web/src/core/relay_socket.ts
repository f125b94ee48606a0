import { provider } from '../app/registry.js';
import { Failure } from '../base/failure.js';

/// The relay connection's view of a WebSocket: open, frames, error and end of stream, send, close.

export interface RelaySocketListener {
  frame(data: unknown): void;
  error(error: unknown): void;
  done(): void;
}

export interface RelaySocket {
  /// Settles once the socket is open; fails when it cannot be opened.
  readonly opened: Promise<void>;
  send(text: string): void;
  /// Starts handing events to the listener (events that came earlier are kept for it); the result stops it.
  listen(listener: RelaySocketListener): () => void;
  /// Closes without a close code; settles when the socket has closed.
  close(): Promise<void>;
}

export type WebSocketConnector = (url: string) => RelaySocket;

/// A socket failure; the browser tells scripts nothing about its cause beyond the close code.
export class WebSocketFailure extends Failure {
  override get displayText(): string {
    return `WebSocketException: ${this.message}`;
  }
}

type SocketEvent = { kind: 'frame'; data: unknown } | { kind: 'error'; error: unknown } | { kind: 'done' };

/// The browser's WebSocket behind the RelaySocket interface; binary frames arrive as ArrayBuffers.
export class BrowserRelaySocket implements RelaySocket {
  readonly opened: Promise<void>;
  #socket: WebSocket;
  #listener?: RelaySocketListener;
  #pending: SocketEvent[] = [];
  #listened = false;
  #closed: Promise<void>;

  constructor(url: string, create: (url: string) => WebSocket = (u) => new WebSocket(u)) {
    this.#socket = create(url);
    this.#socket.binaryType = 'arraybuffer';
    let wasOpen = false;
    this.opened = new Promise<void>((resolve, reject) => {
      this.#socket.addEventListener('open', () => {
        wasOpen = true;
        resolve();
      });
      // An error before opening is always followed by a close event, which carries the code.
      this.#socket.addEventListener('close', (event) => {
        if (!wasOpen) reject(new WebSocketFailure(`connection to ${url} failed (close code ${event.code})`));
      });
    });
    this.opened.catch(() => {});
    this.#closed = new Promise<void>((resolve) => this.#socket.addEventListener('close', () => resolve()));
    this.#socket.addEventListener('message', (event) => this.#emit({ kind: 'frame', data: event.data }));
    this.#socket.addEventListener('error', () => {
      if (wasOpen) this.#emit({ kind: 'error', error: new WebSocketFailure('connection error') });
    });
    this.#socket.addEventListener('close', () => {
      if (wasOpen) this.#emit({ kind: 'done' });
    });
  }

  send(text: string): void {
    this.#socket.send(text);
  }

  listen(listener: RelaySocketListener): () => void {
    this.#listener = listener;
    this.#listened = true;
    const pending = this.#pending;
    this.#pending = [];
    for (const event of pending) this.#deliver(listener, event);
    return () => {
      if (this.#listener === listener) this.#listener = undefined;
    };
  }

  close(): Promise<void> {
    this.#socket.close();
    return this.#closed;
  }

  #emit(event: SocketEvent): void {
    if (this.#listener) this.#deliver(this.#listener, event);
    else if (!this.#listened) this.#pending.push(event);
  }

  #deliver(listener: RelaySocketListener, event: SocketEvent): void {
    if (event.kind === 'frame') listener.frame(event.data);
    else if (event.kind === 'error') listener.error(event.error);
    else listener.done();
  }
}

export const webSocketConnectorProvider = provider<WebSocketConnector>(
  'webSocketConnectorProvider',
  () => (url) => new BrowserRelaySocket(url),
);

/// The relay serves this page, so its WebSocket is on the page's own host.
export const relaySocketUrlProvider = provider<string>(
  'relaySocketUrlProvider',
  () => `wss://${location.host}/api/v1/ws`,
);
