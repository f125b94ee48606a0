import { describe, expect, it } from 'vitest';
import {
  FormatFailure,
  StateFailure,
  TimeoutFailure,
  UnsupportedFailure,
  displayTextOf,
} from '../../src/base/failure.js';
import { ClientPolicyException } from '../../src/core/client_version_policy.js';
import { ConnectionException } from '../../src/core/connection_provider.js';
import { HandshakeRejected, RelayBackendError } from '../../src/core/relay_protocol.js';
import { BrowserRelaySocket, WebSocketFailure } from '../../src/core/relay_socket.js';

describe('display texts of failures', () => {
  it.each<[string, unknown, string]>([
    ['format', new FormatFailure('Поле uid отсутствует или пустое'), 'FormatException: Поле uid отсутствует или пустое'],
    ['state', new StateFailure('x'), 'Bad state: x'],
    ['unsupported', new UnsupportedFailure('x'), 'Unsupported operation: x'],
    ['time-out', new TimeoutFailure('Opening the WebSocket', 10_000), 'TimeoutException: Opening the WebSocket did not complete within 10 s'],
    ['relay error', new RelayBackendError('m1', 'receiver_offline', 'нет'), 'receiver_offline: нет'],
    ['refused first message', new HandshakeRejected(new RelayBackendError(undefined, 'a', 'b')), 'a: b'],
    ['connection', new ConnectionException('WebSocket сейчас не авторизован'), 'WebSocket сейчас не авторизован'],
    ['policy request', new ClientPolicyException('Проверка версии завершилась с HTTP 404'), 'Проверка версии завершилась с HTTP 404'],
    ['socket', new WebSocketFailure('connection error'), 'WebSocketException: connection error'],
    ['browser error', new TypeError('Failed to fetch'), 'TypeError: Failed to fetch'],
    ['anything else', 'plain', 'plain'],
  ])('%s', (_, failure, text) => {
    expect(displayTextOf(failure)).toBe(text);
  });
});

/// Stands in for the browser's WebSocket: the test fires its events.
class FakeWebSocket extends EventTarget {
  binaryType = 'blob';
  sent: string[] = [];
  closeCalls = 0;
  send(text: string) {
    this.sent.push(text);
  }
  close() {
    this.closeCalls++;
  }
  fire(type: string, init: Record<string, unknown> = {}) {
    this.dispatchEvent(Object.assign(new Event(type), init));
  }
}

function socketPair() {
  let fake!: FakeWebSocket;
  const socket = new BrowserRelaySocket('wss://relay.test/api/v1/ws', () => {
    fake = new FakeWebSocket();
    return fake as unknown as WebSocket;
  });
  const events: string[] = [];
  const listen = () =>
    socket.listen({
      frame: (data) => events.push(`frame ${String(data)}`),
      error: (error) => events.push(`error ${displayTextOf(error)}`),
      done: () => events.push('done'),
    });
  return { socket, fake, events, listen };
}

describe('BrowserRelaySocket', () => {
  it('fails to open with the close code when the browser gives up before opening', async () => {
    const { socket, fake, events } = socketPair();
    expect(fake.binaryType).toBe('arraybuffer');
    fake.fire('error');
    fake.fire('close', { code: 1006 });
    await expect(socket.opened.catch(displayTextOf)).resolves.toBe(
      'WebSocketException: connection to wss://relay.test/api/v1/ws failed (close code 1006)',
    );
    expect(events).toEqual([]);
  });

  it('keeps frames that come before listening, then reports an error and the end of a drop', async () => {
    const { socket, fake, events, listen } = socketPair();
    fake.fire('open');
    await socket.opened;
    fake.fire('message', { data: 'early' });
    listen();
    fake.fire('message', { data: 'late' });
    fake.fire('error');
    fake.fire('close', { code: 1006 });
    expect(events).toEqual(['frame early', 'frame late', 'error WebSocketException: connection error', 'done']);
  });

  it('hands nothing on once the listener is stopped, and closes on request', async () => {
    const { socket, fake, events, listen } = socketPair();
    fake.fire('open');
    const stop = listen();
    stop();
    fake.fire('message', { data: 'ignored' });
    const closed = socket.close();
    expect(fake.closeCalls).toBe(1);
    fake.fire('close', { code: 1005 });
    await closed;
    expect(events).toEqual([]);
  });
});
