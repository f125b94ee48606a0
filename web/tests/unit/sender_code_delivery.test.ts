import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Registry } from '../../src/app/registry.js';
import { ConnectionNotifier } from '../../src/core/connection_provider.js';
import { LocalPreferencesStore } from '../../src/core/preferences_store.js';
import { ClientMetadata, ClientPolicy } from '../../src/core/relay_protocol.js';
import type { RelaySocket, RelaySocketListener } from '../../src/core/relay_socket.js';
import { recentTargetUidsProvider } from '../../src/features/sender/recent_target_uids_provider.js';
import { ScannerController } from '../../src/features/sender/scanner_controller.js';
import { sentCodeHistoryProvider } from '../../src/features/sender/sent_code_history_provider.js';
import { sentCodeRefusalsProvider } from '../../src/features/sender/sent_code_refusals.js';
import { targetUidProvider } from '../../src/features/sender/target_uid_provider.js';

const ownUid = '11111111-2222-4333-8444-555555555555';
const receiver = '0f8fad5b-d9cb-469f-a165-70867728950e';
const otherReceiver = '16fd2706-8baf-433b-82eb-8c7fada847da';
// 2026-03-01 08:15:30.123456 UTC
const startMicros = Date.UTC(2026, 2, 1, 8, 15, 30, 123) * 1000 + 456;

type RelayAnswer = 'deliver' | 'error' | 'silent';

/// The relay as the connection sees it: answers the first message, then each "relay.send" as told.
class FakeRelay {
  answer: RelayAnswer = 'deliver';
  sent: Array<{ id: string; to: string; payload: unknown }> = [];
  #listener?: RelaySocketListener;

  connect = (): RelaySocket => ({
    opened: Promise.resolve(),
    listen: (listener) => {
      this.#listener = listener;
      return () => (this.#listener = undefined);
    },
    close: async () => {},
    send: (text) => {
      const message = JSON.parse(text);
      if (message.type === 'relay.register') {
        this.#reply({ type: 'relay.identity', uid: ownUid, auth_token: 'token', client_policy: policyJson });
        return;
      }
      this.sent.push({ id: message.id, to: message.to, payload: message.payload });
      if (this.answer === 'deliver') this.#reply({ type: 'relay.delivered', id: message.id });
      if (this.answer === 'error')
        this.#reply({ type: 'relay.error', id: message.id, error: { code: 'receiver_offline', message: 'Получатель не в сети' } });
    },
  });

  /// A "relay.message" from another device reaching this one.
  message(from: string, id: string, payload: unknown) {
    this.#reply({ type: 'relay.message', id, from, payload });
  }

  #reply(message: object) {
    queueMicrotask(() => this.#listener?.frame(JSON.stringify(message)));
  }
}

const policyJson = {
  status: 'supported',
  platform: 'web',
  minimum_build: 1,
  minimum_version: '1.0.0',
  latest_build: 1,
  latest_version: '1.0.0',
  update_url: 'https://localhost/',
};

let relay: FakeRelay;
let registry: Registry;
let connection: ConnectionNotifier;
let micros: number;

async function connected(): Promise<void> {
  await vi.waitFor(() => expect(connection.value.phase).toBe('connected'));
}

function storedHistory(): Array<Record<string, unknown>> {
  return JSON.parse(localStorage.getItem('sender_sent_code_history_v1') ?? '[]');
}

beforeEach(async () => {
  localStorage.clear();
  relay = new FakeRelay();
  micros = startMicros;
  connection = new ConnectionNotifier({
    loadMetadata: async () => new ClientMetadata('web', '1.0.0', 1),
    loadPolicy: async () => ClientPolicy.fromJson(policyJson),
    tokenStorage: { read: async () => undefined, write: async () => {}, delete: async () => {} },
    openPreferences: () => new LocalPreferencesStore(),
    connect: relay.connect,
    socketUrl: 'wss://localhost/api/v1/ws',
    retryDelayMs: 3000,
    socketOpenTimeoutMs: 10_000,
    firstAnswerTimeoutMs: 10_000,
    deliveryTimeoutMs: 10_000,
    cleanupStepTimeoutMs: 1000,
    reconnectPollMs: 10,
  });
  registry = new Registry({
    connectionProvider: connection,
    preferencesStoreProvider: new LocalPreferencesStore(),
    senderClockProvider: { nowMicros: () => micros, monotonicMillis: () => 0 },
  });
  registry.read(targetUidProvider).select(` ${receiver} `);
  await connected();
});

afterEach(() => {
  connection.dispose();
  vi.useRealTimers();
});

describe('deliverCode', () => {
  it('sends the code, records it as delivered, remembers the receiver and clears the field', async () => {
    const scanner = new ScannerController(registry);
    const recents = registry.read(recentTargetUidsProvider);
    const stopRecents = recents.subscribe(() => {});
    scanner.setInput(' typed ');
    await scanner.deliverCode('typed');

    expect(relay.sent).toEqual([{ id: 'scan-hg8vp1sreo-0', to: receiver, payload: { qr_code: 'typed' } }]);
    expect(storedHistory()).toEqual([
      {
        target_uid: receiver,
        value: 'typed',
        sent_at: '2026-03-01T08:15:30.123456Z',
        status: 'delivered',
        message_id: 'scan-hg8vp1sreo-0',
      },
    ]);
    expect(scanner.state).toMatchObject({ input: '', isSending: false, errorText: undefined });
    await vi.waitFor(() => expect(recents.value).toEqual({ kind: 'data', data: [receiver] }));
    stopRecents();
  });

  it('records a relay error with its display text and leaves the recent receivers alone', async () => {
    relay.answer = 'error';
    const scanner = new ScannerController(registry);
    scanner.setInput('kept');
    await expect(scanner.deliverCode('kept')).rejects.toMatchObject({
      displayText: 'receiver_offline: Получатель не в сети',
    });
    expect(storedHistory()[0]).toMatchObject({ status: 'failed', error: 'receiver_offline: Получатель не в сети' });
    expect(localStorage.getItem('recent_target_uids')).toBeNull();
    expect(scanner.state).toMatchObject({ input: 'kept', isSending: false });
  });

  it('fails after 10 seconds without an acknowledgement and records the text with the message id', async () => {
    vi.useFakeTimers();
    relay.answer = 'silent';
    const scanner = new ScannerController(registry);
    const delivery = scanner.deliverCode('lost');
    const outcome = expect(delivery).rejects.toMatchObject({
      displayText: 'Сервер не подтвердил доставку сообщения scan-hg8vp1sreo-0 вовремя',
    });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(scanner.state.isSending).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await outcome;
    expect(storedHistory()[0]).toMatchObject({
      value: 'lost',
      status: 'failed',
      error: 'Сервер не подтвердил доставку сообщения scan-hg8vp1sreo-0 вовремя',
    });
    expect(scanner.state.isSending).toBe(false);
  });

  it('records a send refused while not connected', async () => {
    connection.dispose();
    const scanner = new ScannerController(registry);
    await expect(scanner.deliverCode('x')).rejects.toMatchObject({ displayText: 'WebSocket сейчас не авторизован' });
    expect(storedHistory()[0]).toMatchObject({ status: 'failed', error: 'WebSocket сейчас не авторизован' });
  });

  it.each([
    ['no receiver', undefined],
    ['a receiver that is not a UID', 'abc'],
  ])('refuses with %s, sending and recording nothing and counting no message', async (_, uid) => {
    const fresh = new Registry({
      connectionProvider: connection,
      preferencesStoreProvider: new LocalPreferencesStore(),
      senderClockProvider: { nowMicros: () => micros, monotonicMillis: () => 0 },
    });
    if (uid !== undefined) fresh.read(targetUidProvider).select(uid);
    const scanner = new ScannerController(fresh);
    await expect(scanner.deliverCode('x')).rejects.toMatchObject({
      displayText: 'FormatException: Сначала выберите корректный UID получателя',
    });
    expect(relay.sent).toEqual([]);
    expect(storedHistory()).toEqual([]);
    expect(scanner.createMessageId()).toMatch(/-0$/);
  });

  it('refuses a second delivery while one is waiting, without recording it', async () => {
    relay.answer = 'silent';
    vi.useFakeTimers();
    const scanner = new ScannerController(registry);
    const first = scanner.deliverCode('first').catch(() => {});
    await expect(scanner.deliverCode('second')).rejects.toMatchObject({
      displayText: 'Bad state: Предыдущий код ещё отправляется',
    });
    await vi.advanceTimersByTimeAsync(10_000);
    await first;
    expect(storedHistory().map((e) => e.value)).toEqual(['first']);
    expect(scanner.createMessageId()).toMatch(/-1$/);
  });

  it('numbers every attempt of a screen, failed ones included', async () => {
    const scanner = new ScannerController(registry);
    relay.answer = 'error';
    await scanner.deliverCode('a').catch(() => {});
    relay.answer = 'deliver';
    await scanner.deliverCode('b');
    await scanner.deliverCode('c');
    expect(relay.sent.map((m) => m.id.split('-')[2])).toEqual(['0', '1', '2']);
    expect(new ScannerController(registry).createMessageId()).toMatch(/-0$/);
  });

  it('finishes a delivery whose screen closed meanwhile without touching the screen', async () => {
    relay.answer = 'silent';
    vi.useFakeTimers();
    const scanner = new ScannerController(registry);
    scanner.setInput('code');
    const delivery = scanner.deliverCode('code');
    scanner.dispose();
    // The acknowledgement for the waiting id arrives late but in time.
    connection.deliveries.add({ id: relay.sent[0].id });
    await delivery;
    expect(storedHistory()[0]).toMatchObject({ value: 'code', status: 'delivered' });
    expect(JSON.parse(localStorage.getItem('recent_target_uids')!)).toEqual([receiver]);
    expect(scanner.state).toMatchObject({ input: 'code', isSending: true });
  });
});

describe('the scanner screen around deliverCode', () => {
  it('refuses an empty field, then shows "Доставлено" for 2 seconds after a delivery', async () => {
    vi.useFakeTimers();
    const scanner = new ScannerController(registry);
    scanner.setInput('  \n ');
    await scanner.send();
    expect(scanner.state.inputError).toBe('Введите или отсканируйте код');
    expect(relay.sent).toEqual([]);

    scanner.setInput('  code  ');
    await scanner.send();
    expect(relay.sent[0].payload).toEqual({ qr_code: 'code' });
    expect(scanner.state).toMatchObject({ input: '', inputError: undefined, isSuccessVisible: true });
    await vi.advanceTimersByTimeAsync(1_999);
    expect(scanner.state.isSuccessVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(scanner.state.isSuccessVisible).toBe(false);
  });

  it('sends a history entry again to the current receiver, keeping the field, and shows a failure', async () => {
    const scanner = new ScannerController(registry);
    const history = registry.read(sentCodeHistoryProvider);
    const stop = history.subscribe(() => {});
    await scanner.deliverCode('\x1dGS1 code');
    registry.read(targetUidProvider).select(otherReceiver);
    scanner.setInput('draft');
    relay.answer = 'error';
    if (history.value.kind !== 'data') throw new Error('history not read');
    const entry = history.value.data[0];
    const repeat = scanner.repeatHistoryEntry(entry);
    expect(scanner.state.repeatingSentAt).toBe(entry.sentAt);
    await repeat;
    expect(relay.sent[1]).toMatchObject({ to: otherReceiver, payload: { qr_code: '\x1dGS1 code' } });
    expect(scanner.state).toMatchObject({
      input: 'draft',
      repeatingSentAt: undefined,
      errorText: 'receiver_offline: Получатель не в сети',
    });
    expect(history.value).toMatchObject({ kind: 'data', data: [{ targetUid: otherReceiver, status: 'failed' }] });
    stop();
  });
});

describe('retries and refusals', () => {
  const refusalText = 'Отклонено получателем: источник не входит в разрешённые';
  const refusal = (id: unknown) => ({ refused_message_id: id, reason: 'sender_not_allowed' });

  /// The history as the scanner screen's card shows it, watched for the test's length.
  function watchedHistory() {
    const history = registry.read(sentCodeHistoryProvider);
    const stop = history.subscribe(() => {});
    const rows = () => (history.value.kind === 'data' ? history.value.data : []);
    return { rows, stop };
  }

  async function refusalsApplied(): Promise<void> {
    await new Promise((resolve) => setTimeout(resolve, 0));
    await registry.read(sentCodeRefusalsProvider).settled();
  }

  it('retries a failed attempt under its own id while its receiver is still the one selected', async () => {
    const scanner = new ScannerController(registry);
    relay.answer = 'error';
    await scanner.deliverCode('lost ack').catch(() => {});
    const failed = storedHistory()[0];
    expect(failed).toMatchObject({ status: 'failed', message_id: 'scan-hg8vp1sreo-0', target_uid: receiver });

    relay.answer = 'deliver';
    const { rows, stop } = watchedHistory();
    await vi.waitFor(() => expect(rows()).toHaveLength(1));
    await scanner.repeatHistoryEntry(rows()[0]);
    expect(relay.sent[1]).toEqual({ id: 'scan-hg8vp1sreo-0', to: receiver, payload: { qr_code: 'lost ack' } });
    expect(storedHistory()).toEqual([
      expect.objectContaining({ status: 'delivered', message_id: 'scan-hg8vp1sreo-0', target_uid: receiver }),
    ]);
    expect(scanner.state).toMatchObject({ isSuccessVisible: true, errorText: undefined });
    stop();
  });

  it.each([
    ['a delivered attempt', { status: 'delivered', message_id: 'scan-old-0' }],
    ['a failed attempt stored without an id', { status: 'failed', error: 'timeout' }],
    ['a failed attempt to another receiver than the one selected now', { status: 'failed', message_id: 'scan-x-0' }],
  ])('sends %s again as a new message to the receiver selected now', async (_, stored) => {
    localStorage.setItem(
      'sender_sent_code_history_v1',
      JSON.stringify([{ target_uid: otherReceiver, value: 'again', sent_at: '2026-03-01T08:00:00.000Z', ...stored }]),
    );
    const scanner = new ScannerController(registry);
    const { rows, stop } = watchedHistory();
    await vi.waitFor(() => expect(rows()).toHaveLength(1));
    await scanner.repeatHistoryEntry(rows()[0]);
    expect(relay.sent).toEqual([{ id: 'scan-hg8vp1sreo-0', to: receiver, payload: { qr_code: 'again' } }]);
    expect(storedHistory()[0]).toMatchObject({ status: 'delivered', message_id: 'scan-hg8vp1sreo-0' });
    stop();
  });

  it('gives a code sent anew a new id even when the history holds it under another', async () => {
    const scanner = new ScannerController(registry);
    await scanner.deliverCode('twice');
    micros += 1;
    await scanner.deliverCode('twice');
    expect(new Set(relay.sent.map((m) => m.id)).size).toBe(2);
  });

  it('turns a delivered row into "Ошибка" when its receiver refuses it, with no scanner screen open', async () => {
    registry.read(sentCodeRefusalsProvider);
    const scanner = new ScannerController(registry);
    await scanner.deliverCode('refused');
    scanner.dispose();
    const { rows, stop } = watchedHistory();
    await vi.waitFor(() => expect(rows()).toHaveLength(1));

    relay.message(receiver, 'refusal-1', refusal(relay.sent[0].id));
    await refusalsApplied();
    expect(storedHistory()[0]).toMatchObject({
      value: 'refused',
      status: 'failed',
      error: refusalText,
      message_id: relay.sent[0].id,
      sent_at: '2026-03-01T08:15:30.123456Z',
    });
    expect(rows()[0]).toMatchObject({ status: 'failed', error: refusalText });
    stop();
  });

  it('shows the refusal under the send button only for the latest attempt of the open screen', async () => {
    const scanner = new ScannerController(registry);
    await scanner.send(); // empty field: nothing sent
    scanner.setInput('first');
    await scanner.send();
    micros += 1;
    scanner.setInput('second');
    await scanner.send();
    expect(scanner.state.isSuccessVisible).toBe(true);

    relay.message(receiver, 'refusal-1', refusal(relay.sent[0].id)); // the earlier attempt
    await refusalsApplied();
    expect(scanner.state).toMatchObject({ isSuccessVisible: true, errorText: undefined });
    expect(storedHistory().map((e) => [e.value, e.status])).toEqual([
      ['second', 'delivered'],
      ['first', 'failed'],
    ]);

    relay.message(receiver, 'refusal-2', refusal(` ${relay.sent[1].id} `)); // the latest
    await refusalsApplied();
    expect(scanner.state).toMatchObject({ isSuccessVisible: false, errorText: refusalText });
  });

  it.each([
    ['a refusal from another device', () => ['16fd2706-8baf-433b-82eb-8c7fada847da', refusal('ID')]],
    ['an id that is a number', () => [receiver, refusal(7)]],
    ['an empty id', () => [receiver, refusal('  ')]],
    ['an id of 129 characters', () => [receiver, refusal('x'.repeat(129))]],
    ['a payload that is an array', () => [receiver, ['ID']]],
    ['a code', () => [receiver, { qr_code: 'ID' }]],
  ])('ignores %s', async (_, make) => {
    const scanner = new ScannerController(registry);
    scanner.setInput('kept');
    await scanner.send();
    const text = localStorage.getItem('sender_sent_code_history_v1');
    const [from, payload] = make() as [string, unknown];
    relay.message(from, 'refusal-x', JSON.parse(JSON.stringify(payload).replace('"ID"', JSON.stringify(relay.sent[0].id))));
    await refusalsApplied();
    expect(localStorage.getItem('sender_sent_code_history_v1')).toBe(text);
    expect(scanner.state).toMatchObject({ isSuccessVisible: true, errorText: undefined });
  });

  it('takes a refusal with extra members', async () => {
    const scanner = new ScannerController(registry);
    await scanner.deliverCode('extra');
    relay.message(receiver, 'refusal-1', { ...refusal(relay.sent[0].id), reason: 'other', note: 1 });
    await refusalsApplied();
    expect(storedHistory()[0]).toMatchObject({ status: 'failed', error: refusalText });
  });
});
