import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { displayTextOf } from '../../src/base/failure.js';
import {
  ConnectionNotifier,
  type ConnectionDependencies,
  type ConnectionState,
} from '../../src/core/connection_provider.js';
import type { PreferencesStore } from '../../src/core/preferences_store.js';
import {
  ClientMetadata,
  ClientPolicy,
  RelayDelivery,
  type RelayBackendError,
  type RelayMessage,
} from '../../src/core/relay_protocol.js';
import type { RelaySocket, RelaySocketListener } from '../../src/core/relay_socket.js';

const uid = '0f8fad5b-d9cb-469f-a165-70867728950e';
const peer = '6ba7b810-9dad-11d1-80b4-00c04fd430c8';
const wirePolicy = {
  status: 'supported',
  update_url: 'https://example.test/download',
  platform: 'web',
  minimum_build: 1,
  minimum_version: '1.0.0',
  latest_build: 7,
  latest_version: '1.2.0',
};
const policyOf = (changes: object = {}) => ClientPolicy.fromJson({ ...wirePolicy, ...changes });

class FakeSocket implements RelaySocket {
  readonly sent: unknown[] = [];
  readonly opened: Promise<void>;
  listener?: RelaySocketListener;
  closed = false;
  #open!: () => void;
  #fail!: (error: unknown) => void;

  constructor(readonly url: string) {
    this.opened = new Promise((resolve, reject) => {
      this.#open = resolve;
      this.#fail = reject;
    });
    this.opened.catch(() => {});
  }
  open() {
    this.#open();
  }
  failToOpen(error: unknown) {
    this.#fail(error);
  }
  answer(message: object) {
    this.listener!.frame(JSON.stringify(message));
  }
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  listen(listener: RelaySocketListener) {
    this.listener = listener;
    return () => (this.listener = undefined);
  }
  async close() {
    this.closed = true;
  }
}

/// One connection with fakes around it; `log` records the writes to the stores in order.
function harness(options: { token?: string; policy?: ClientPolicy; build?: number } = {}) {
  const log: string[] = [];
  const sockets: FakeSocket[] = [];
  let token = options.token;
  const preferences = new Map<string, string>([['address_token', 'old']]);
  const store: PreferencesStore = {
    getString: (key) => preferences.get(key),
    setString: (key, value) => (log.push(`set ${key}`), void preferences.set(key, value)),
    getBool: () => undefined,
    setBool: () => {},
    getStringList: () => undefined,
    setStringList: () => {},
    remove: (key) => (log.push(`remove ${key}`), void preferences.delete(key)),
  };
  const loadPolicy = vi.fn(async () => options.policy ?? policyOf());
  const deps: ConnectionDependencies = {
    loadMetadata: async () => new ClientMetadata('web', '1.2.0', options.build ?? 5),
    loadPolicy,
    tokenStorage: {
      read: async () => token,
      write: async (value) => (log.push('write token'), void (token = value)),
      delete: async () => (log.push('delete token'), void (token = undefined)),
    },
    openPreferences: () => store,
    connect: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    socketUrl: 'wss://relay.test/api/v1/ws',
    retryDelayMs: 3_000,
    socketOpenTimeoutMs: 10_000,
    firstAnswerTimeoutMs: 10_000,
    deliveryTimeoutMs: 10_000,
    cleanupStepTimeoutMs: 1_000,
    reconnectPollMs: 10,
  };
  const connection = new ConnectionNotifier(deps);
  const states: string[] = [];
  connection.subscribe((s: ConnectionState) => states.push(`${s.phase} ${s.attempt}`));
  const last = () => sockets[sockets.length - 1];
  return {
    deps,
    connection,
    sockets,
    last,
    states,
    log,
    preferences,
    loadPolicy,
    token: () => token,
    /// Lets the cycle reach its next wait.
    settle: () => vi.advanceTimersByTimeAsync(0),
    /// Opens the newest socket and answers the first message with success.
    async acceptNext() {
      await vi.advanceTimersByTimeAsync(0);
      last().open();
      await vi.advanceTimersByTimeAsync(0);
      const register = (last().sent[0] as { type: string }).type === 'relay.register';
      last().answer(
        register
          ? { type: 'relay.identity', uid, auth_token: 'new-token', client_policy: wirePolicy }
          : { type: 'relay.ready', uid, client_policy: wirePolicy },
      );
      await vi.advanceTimersByTimeAsync(0);
    },
    async refuseNext(error = { code: 'unavailable', message: 'занято' }) {
      await vi.advanceTimersByTimeAsync(0);
      last().open();
      await vi.advanceTimersByTimeAsync(0);
      last().answer({ type: 'relay.error', error });
      await vi.advanceTimersByTimeAsync(0);
    },
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the connection cycle', () => {
  it('registers without a token, writes the token before the UID and publishes connected', async () => {
    const h = harness();
    expect(h.connection.value).toEqual({ phase: 'connecting', attempt: 1 });
    await h.acceptNext();
    expect(h.last().url).toBe('wss://relay.test/api/v1/ws');
    expect(h.last().sent).toEqual([{ type: 'relay.register', client: { platform: 'web', version: '1.2.0', build: 5 } }]);
    expect(h.log).toEqual(['write token', 'set user_uid', 'remove address_token']);
    expect(h.token()).toBe('new-token');
    expect(h.connection.value).toMatchObject({ phase: 'connected', attempt: 0, uid, metadata: { build: 5 } });
    expect(h.connection.value.policy?.latestBuild).toBe(7);
  });

  it('authenticates with a stored token and keeps it', async () => {
    const h = harness({ token: ' tok ' });
    await h.acceptNext();
    expect(h.last().sent[0]).toMatchObject({ type: 'relay.authenticate', auth_token: 'tok' });
    expect(h.log).toEqual(['set user_uid', 'remove address_token']);
    expect(h.connection.value.phase).toBe('connected');
  });

  it('counts a token of spaces as none', async () => {
    const h = harness({ token: ' \t ' });
    await h.acceptNext();
    expect(h.sockets[0].sent[0]).toMatchObject({ type: 'relay.register' });
  });

  it('blocks a build below the minimum build of a supported policy without opening a socket', async () => {
    const h = harness({ policy: policyOf({ minimum_build: 6 }), build: 5 });
    await h.settle();
    expect(h.connection.value).toMatchObject({ phase: 'updateRequired', attempt: 0, metadata: { build: 5 } });
    expect(h.sockets).toHaveLength(0);
  });

  it('closes the socket and blocks when the relay answers "relay.update_required"', async () => {
    const h = harness();
    await h.settle();
    h.last().open();
    await h.settle();
    h.last().answer({ type: 'relay.update_required', client_policy: { ...wirePolicy, minimum_version: '9.0' } });
    await h.settle();
    expect(h.last().closed).toBe(true);
    expect(h.connection.value).toMatchObject({ phase: 'updateRequired', policy: { minimumVersion: '9.0' } });
    h.connection.retryNow();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.sockets).toHaveLength(1);
  });

  it('makes three attempts with the retry delay between them, then stops', async () => {
    const h = harness();
    await h.refuseNext();
    expect(h.connection.value.error).toMatchObject({
      message: 'Не удалось подключиться к серверу: unavailable: занято',
      attempt: 1,
      maxAttempts: 3,
      willRetry: true,
    });
    await vi.advanceTimersByTimeAsync(2_999);
    expect(h.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await h.refuseNext();
    await vi.advanceTimersByTimeAsync(3_000);
    await h.refuseNext();
    expect(h.states).toEqual([
      'connecting 1',
      'waitingForAutomaticRetry 1',
      'connecting 2',
      'waitingForAutomaticRetry 2',
      'connecting 3',
      'attemptsExhausted 3',
    ]);
    expect(h.connection.value.error).toMatchObject({ attempt: 3, willRetry: false });
    expect(h.loadPolicy).toHaveBeenCalledTimes(3);
    expect(h.sockets.every((s) => s.closed)).toBe(true);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sockets).toHaveLength(3);
  });

  it('ignores retryNow between attempts and starts again at attempt 1 once exhausted', async () => {
    const h = harness();
    await h.refuseNext();
    h.connection.retryNow();
    await h.settle();
    expect(h.connection.value.phase).toBe('waitingForAutomaticRetry');
    expect(h.sockets).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    await h.refuseNext();
    await vi.advanceTimersByTimeAsync(3_000);
    await h.refuseNext();
    h.connection.retryNow();
    await h.settle();
    expect(h.connection.value).toEqual({ phase: 'connecting', attempt: 1 });
    await h.acceptNext();
    expect(h.connection.value.phase).toBe('connected');
  });

  it('forgets a refused token and registers anew on the next attempt', async () => {
    const h = harness({ token: 'stale' });
    h.preferences.set('user_uid', uid);
    await h.refuseNext({ code: 'authentication_failed', message: 'нет' });
    expect(h.token()).toBeUndefined();
    expect(h.preferences.has('user_uid')).toBe(false);
    expect(h.preferences.has('address_token')).toBe(false);
    await vi.advanceTimersByTimeAsync(3_000);
    await h.acceptNext();
    expect(h.sockets[1].sent[0]).toMatchObject({ type: 'relay.register' });
    expect(h.token()).toBe('new-token');
  });

  it('keeps the token when the relay refuses it for another reason', async () => {
    const h = harness({ token: 'tok' });
    await h.refuseNext();
    expect(h.token()).toBe('tok');
  });

  it.each([
    ['no first answer', async (s: FakeSocket) => (s.open(), vi.advanceTimersByTimeAsync(10_000)),
      'Не удалось подключиться к серверу: Сервер не ответил на регистрацию или авторизацию вовремя'],
    ['the end of the stream before the answer', async (s: FakeSocket) => (s.open(), await vi.advanceTimersByTimeAsync(0), s.listener!.done()),
      'Не удалось подключиться к серверу: Сервер закрыл соединение до авторизации'],
    ['a socket that does not open', async () => vi.advanceTimersByTimeAsync(10_000),
      /^Не удалось подключиться к серверу: TimeoutException: /],
    ['a socket that cannot open', async (s: FakeSocket) => s.failToOpen(new Error('refused')),
      'Не удалось подключиться к серверу: Error: refused'],
    ['an answer without uid', async (s: FakeSocket) => (s.open(), await vi.advanceTimersByTimeAsync(0),
      s.answer({ type: 'relay.identity', auth_token: 't', client_policy: wirePolicy })),
      'Не удалось подключиться к серверу: FormatException: Поле uid отсутствует или пустое'],
  ])('fails an attempt on %s', async (_, act, message) => {
    const h = harness();
    await h.settle();
    await act(h.last());
    await h.settle();
    expect(h.connection.value.phase).toBe('waitingForAutomaticRetry');
    expect(h.connection.value.error?.message).toMatch(message);
    expect(h.last().closed).toBe(true);
  });

  it('stops at once when the metadata cannot be loaded', async () => {
    const h = harness();
    const connection = new ConnectionNotifier({
      ...h.deps,
      loadMetadata: async () => Promise.reject(new Error('нет данных')),
    });
    await h.settle();
    expect(connection.value).toMatchObject({ phase: 'attemptsExhausted', attempt: 3 });
    expect(connection.value.error).toMatchObject({
      message: 'Не удалось запустить подключение: Error: нет данных',
      attempt: 3,
      maxAttempts: 3,
      willRetry: false,
    });
  });

  it('starts one new cycle when a connected socket both errs and ends', async () => {
    const h = harness();
    await h.acceptNext();
    h.states.length = 0;
    h.last().listener!.error(new Error('reset'));
    h.last().listener!.done();
    await h.settle();
    expect(h.states[0]).toBe('connecting 1');
    expect(h.connection.value.uid).toBeUndefined();
    await h.acceptNext();
    expect(h.sockets).toHaveLength(2);
    expect(h.states).toEqual(['connecting 1', 'connected 0']);
    expect(h.sockets[1].sent[0]).toMatchObject({ type: 'relay.authenticate', auth_token: 'new-token' });
  });

  it('publishes nothing more once discarded while waiting between attempts', async () => {
    const h = harness();
    await h.refuseNext();
    h.states.length = 0;
    h.connection.dispose();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.states).toEqual([]);
    expect(h.sockets).toHaveLength(1);
  });
});

describe('messages after the first exchange', () => {
  it('routes messages, deliveries and errors, and turns a bad message into a client-made error', async () => {
    const h = harness();
    await h.acceptNext();
    const messages: RelayMessage[] = [];
    const errors: RelayBackendError[] = [];
    h.connection.messages.listen((m) => messages.push(m));
    h.connection.backendErrors.listen((e) => errors.push(e));
    h.last().answer({ type: 'relay.message', id: 'm1', from: peer, payload: { qr_code: 'A' } });
    h.last().answer({ type: 'relay.message', id: 'm2', from: 'nobody', payload: { qr_code: 'B' } });
    await h.settle();
    expect(messages.map((m) => m.payload)).toEqual([{ qr_code: 'A' }]);
    expect(errors[0]).toMatchObject({ code: 'invalid_server_message', message: 'FormatException: from не является корректным UUID' });
    expect(h.connection.value.phase).toBe('connected');
  });
});

describe('sendRelayMessageAndWait', () => {
  it('fails at once while connecting', async () => {
    const h = harness();
    await expect(h.connection.sendRelayMessageAndWait('m1', { qr_code: 'A' }, peer)).rejects.toThrow(
      'WebSocket сейчас не авторизован',
    );
  });

  it('settles on the acknowledgement of its own id only, and leaves no listener behind', async () => {
    const h = harness();
    await h.acceptNext();
    const listen = vi.spyOn(h.connection.deliveries, 'listen');
    const result = h.connection.sendRelayMessageAndWait('m1', { qr_code: 'A' }, peer);
    expect(h.last().sent[1]).toEqual({ type: 'relay.send', id: 'm1', to: peer, payload: { qr_code: 'A' } });
    h.last().answer({ type: 'relay.delivered', id: 'other' });
    h.last().answer({ type: 'relay.error', error: { code: 'x', message: 'no id' } });
    await h.settle();
    let settled = false;
    void result.then(() => (settled = true));
    await h.settle();
    expect(settled).toBe(false);
    h.last().answer({ type: 'relay.delivered', id: 'm1' });
    await expect(result).resolves.toEqual(new RelayDelivery('m1'));
    const listener = listen.mock.results[0].value as () => boolean;
    expect(listener()).toBe(false); // already removed by the call itself
  });

  it('fails with the relay error for its id', async () => {
    const h = harness();
    await h.acceptNext();
    const result = h.connection.sendRelayMessageAndWait('m1', null, peer);
    h.last().answer({ type: 'relay.error', id: 'm1', error: { code: 'receiver_offline', message: 'нет получателя' } });
    await expect(result.catch(displayTextOf)).resolves.toBe('receiver_offline: нет получателя');
  });

  it('fails when no acknowledgement comes in time, even across a drop', async () => {
    const h = harness();
    await h.acceptNext();
    const result = h.connection.sendRelayMessageAndWait('m1', null, peer).catch(displayTextOf);
    h.last().listener!.done();
    await vi.advanceTimersByTimeAsync(9_999);
    let text: unknown;
    void result.then((t) => (text = t));
    await h.settle();
    expect(text).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(text).toBe('Сервер не подтвердил доставку сообщения m1 вовремя');
  });

  it('refuses a malformed receiver before sending', async () => {
    const h = harness();
    await h.acceptNext();
    await expect(h.connection.sendRelayMessageAndWait('m1', null, 'x').catch(displayTextOf)).resolves.toBe(
      'FormatException: UID получателя имеет неверный формат',
    );
    expect(h.last().sent).toHaveLength(1);
  });
});
