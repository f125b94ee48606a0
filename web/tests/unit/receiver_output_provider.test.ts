import { afterEach, describe, expect, it } from 'vitest';
import { LocalPreferencesStore } from '../../src/core/preferences_store.js';
import { RelayMessage } from '../../src/core/relay_protocol.js';
import { type ArrivedRelayMessage, RelayMessageInbox } from '../../src/core/relay_message_inbox.js';
import { EventStream } from '../../src/base/notifier.js';
import type { ReceivedCodesChange } from '../../src/features/receiver/received_codes_list.js';
import {
  ReceiverOutputNotifier,
  type RelayMessageSource,
  maxEntries,
} from '../../src/features/receiver/receiver_output_provider.js';

const sender = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
const receivedAt = new Date(2024, 4, 1, 7, 4, 9);
const noCode = (id: string) => `Сообщение ${id} не содержит непустое поле payload.qr_code`;

/// The connection's message stream, delivering at once.
class FakeMessages implements RelayMessageSource {
  listeners = new Set<(arrived: ArrivedRelayMessage) => void>();
  listen(listener: (arrived: ArrivedRelayMessage) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  send(id: string, payload: unknown) {
    for (const listener of this.listeners) listener({ message: new RelayMessage(id, sender, payload), receivedAt });
  }
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

function makeReceiver(storage: () => Storage = () => localStorage) {
  const messages = new FakeMessages();
  const preferences = new LocalPreferencesStore(storage);
  const receiver = new ReceiverOutputNotifier({ messages, preferences, platform: 'web', now: () => receivedAt });
  const changes: ReceivedCodesChange[] = [];
  receiver.entries.subscribe((change) => changes.push(change));
  return { receiver, messages, changes };
}

async function readyReceiver() {
  const made = makeReceiver();
  await settled();
  return made;
}

afterEach(() => localStorage.clear());

describe('the received codes table', () => {
  it('keeps the newest 250 rows, newest first: each new code pushes the oldest out, one row at a time', async () => {
    const { receiver, messages, changes } = await readyReceiver();
    for (let i = 0; i <= maxEntries; i++) messages.send(`m${i}`, { qr_code: `code ${i}` });

    const ids = receiver.entries.rows.map((row) => row.id);
    expect(ids).toHaveLength(250);
    expect(ids[0]).toBe('m250');
    expect(ids[249]).toBe('m1');
    expect(ids).not.toContain('m0');
    expect(changes.filter((c) => c.kind === 'inserted')).toHaveLength(251);
    expect(changes.filter((c) => c.kind !== 'inserted')).toEqual([{ kind: 'removed', index: 250 }]);
    expect(changes.every((c) => c.kind !== 'inserted' || c.index === 0)).toBe(true);

    messages.send('m251', { qr_code: 'code 251' });
    expect(receiver.entries.rows.map((row) => row.id).slice(-2)).toEqual(['m3', 'm2']);
    expect(receiver.entries.count).toBe(250);
  });

  it('adds a received row with the code exactly as sent, blanks and control characters included', async () => {
    const { receiver, messages } = await readyReceiver();
    messages.send('m1', { qr_code: ' \t01046\x1d21x\u202e ', extra: 1 });
    expect(receiver.entries.rows).toEqual([
      { id: 'm1', from: sender, qrCode: ' \t01046\x1d21x\u202e ', receivedAt, outputMode: 'none', status: 'received' },
    ]);
  });

  it('empties on clearEntries, in one change, and clears the banner', async () => {
    const { receiver, messages, changes } = await readyReceiver();
    messages.send('m1', { qr_code: 'a' });
    messages.send('bad', {});
    receiver.clearEntries();
    expect(receiver.entries.count).toBe(0);
    expect(changes.at(-1)).toEqual({ kind: 'cleared' });
    expect(receiver.value.lastError).toBeUndefined();
  });
});

describe('messages without a usable code', () => {
  it.each([
    ['absent payload', undefined],
    ['null', null],
    ['a text', 'qr_code'],
    ['a number', 42],
    ['an array', [{ qr_code: 'x' }]],
    ['no member', { code: 'x' }],
    ['another letter case', { QR_CODE: 'x' }],
    ['a number member', { qr_code: 5 }],
    ['a null member', { qr_code: null }],
    ['an object member', { qr_code: { text: 'x' } }],
    ['an empty text', { qr_code: '' }],
    ['ASCII blanks only', { qr_code: ' \t\r\n' }],
    ['Unicode blanks only (NEL, ideographic space, BOM)', { qr_code: '\u0085\u3000\u2028\uFEFF' }],
  ])('%s: banner with the message id, no row', async (_name, payload) => {
    const { receiver, messages } = await readyReceiver();
    messages.send('id-7', payload);
    expect(receiver.entries.count).toBe(0);
    expect(receiver.value.lastError).toBe(noCode('id-7'));
  });

  it('a later good message adds its row and clears the banner', async () => {
    const { receiver, messages } = await readyReceiver();
    messages.send('bad', { qr_code: '  ' });
    messages.send('good', { qr_code: 'x' });
    expect(receiver.entries.rows.map((row) => row.id)).toEqual(['good']);
    expect(receiver.value.lastError).toBeUndefined();
  });
});

describe('settings', () => {
  it('holds messages that arrive while the settings load and takes them afterwards, in arrival order', async () => {
    const { receiver, messages } = makeReceiver();
    expect(receiver.value.isLoadingSettings).toBe(true);
    messages.send('m1', { qr_code: 'first' });
    messages.send('bad', 7);
    messages.send('m2', { qr_code: 'second' });
    expect(receiver.entries.count).toBe(0);

    await settled();
    expect(receiver.value.isLoadingSettings).toBe(false);
    expect(receiver.entries.rows.map((row) => row.id)).toEqual(['m2', 'm1']);
    expect(receiver.value.lastError).toBeUndefined();
  });

  it('a store the browser refuses shows the load failure, and the held messages still come in', async () => {
    const { receiver, messages } = makeReceiver(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    });
    messages.send('m1', { qr_code: 'x' });
    messages.send('bad', {});
    await settled();
    expect(receiver.value).toMatchObject({
      isLoadingSettings: false,
      mode: 'none',
      lastError: noCode('bad'),
    });
    expect(receiver.entries.rows.map((row) => row.id)).toEqual(['m1']);

    const failed = makeReceiver(() => {
      throw new DOMException('The operation is insecure.', 'SecurityError');
    });
    await settled();
    expect(failed.receiver.value.lastError).toBe(
      'Не удалось загрузить настройки приёмника: SecurityError: The operation is insecure.',
    );
  });

  it('offers only none in the browser: a stored mode restores as none and stays stored', async () => {
    localStorage.setItem('receiver_output_mode', 'keyboard');
    const { receiver } = await readyReceiver();
    expect(receiver.value).toMatchObject({ mode: 'none', isOutputSupported: false });

    await receiver.selectMode('keyboard');
    expect(receiver.value.mode).toBe('none');
    expect(localStorage.getItem('receiver_output_mode')).toBe('keyboard');

    receiver.repeatOutput('m1');
    expect(receiver.value.lastError).toBe('Выберите клавиатуру, COM-порт или 1С Native API для повторного вывода');
    await receiver.selectMode('none');
    expect(localStorage.getItem('receiver_output_mode')).toBe('none');
    expect(receiver.value.lastError).toBeUndefined();
  });

  it('takes no message once disposed', async () => {
    const { receiver, messages } = await readyReceiver();
    receiver.dispose();
    messages.send('m1', { qr_code: 'x' });
    expect(receiver.entries.count).toBe(0);
  });
});

describe('codes that arrive before the receiver exists', () => {
  it('are kept by the inbox with their arrival time, the newest 250, and reach the table once', async () => {
    const stream = new EventStream<RelayMessage>();
    let clock = 0;
    const inbox = new RelayMessageInbox(stream, () => new Date(2024, 4, 1, 7, 0, clock++));
    for (let i = 0; i < 252; i++) stream.add(new RelayMessage(`early${i}`, sender, { qr_code: `early ${i}` }));
    await settled();
    expect(inbox.keptCount).toBe(250);

    const preferences = new LocalPreferencesStore(() => localStorage);
    const receiver = new ReceiverOutputNotifier({ messages: inbox, preferences, platform: 'web', now: () => receivedAt });
    await settled();
    const rows = receiver.entries.rows;
    expect(rows).toHaveLength(250);
    expect(rows[0]!.id).toBe('early251');
    expect(rows[249]!.id).toBe('early2');
    expect(rows[0]!.receivedAt.getSeconds()).toBe(251 % 60);
    expect(inbox.keptCount).toBe(0);

    stream.add(new RelayMessage('live', sender, { qr_code: 'live' }));
    await settled();
    expect(receiver.entries.rows[0]!.id).toBe('live');
    expect(receiver.entries.rows.filter((row) => row.id === 'early251')).toHaveLength(1);
  });
});
