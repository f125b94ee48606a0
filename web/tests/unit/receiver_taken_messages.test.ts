import 'fake-indexeddb/auto';
import { clear, get, set } from 'idb-keyval';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { LocalPreferencesStore } from '../../src/core/preferences_store.js';
import { RelayMessage } from '../../src/core/relay_protocol.js';
import { type ArrivedRelayMessage, RelayMessageInbox } from '../../src/core/relay_message_inbox.js';
import { EventStream } from '../../src/base/notifier.js';
import type { ReceivedCodesChange } from '../../src/features/receiver/received_codes_list.js';
import { receivedAgainMark } from '../../src/features/receiver/received_qr_entry.js';
import { ReceiverOutputNotifier, type RelayMessageSource } from '../../src/features/receiver/receiver_output_provider.js';
import {
  IndexedDbTakenMessageIdsStore,
  TakenMessageIds,
  type TakenMessageIdsStore,
} from '../../src/features/receiver/taken_message_ids.js';

const key = 'receiver_taken_message_ids_v1';
const senderA = '3f2504e0-4f89-41d3-9a0c-0305e82c3301';
const senderB = '16fd2706-8baf-433b-82eb-8c7fada847da';
const receivedAt = new Date(2024, 4, 1, 7, 4, 9);

class FakeMessages implements RelayMessageSource {
  listeners = new Set<(arrived: ArrivedRelayMessage) => void>();
  listen(listener: (arrived: ArrivedRelayMessage) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  send(from: string, id: string, payload: unknown) {
    for (const listener of this.listeners) listener({ message: new RelayMessage(id, from, payload), receivedAt });
  }
}

/// A receiver over the page's (fake) IndexedDB, as after a reload when made again.
async function openReceiver(store: TakenMessageIdsStore = new IndexedDbTakenMessageIdsStore()) {
  const messages = new FakeMessages();
  const takenMessages = new TakenMessageIds(store);
  const receiver = new ReceiverOutputNotifier({
    messages,
    takenMessages,
    preferences: new LocalPreferencesStore(),
    platform: 'web',
    now: () => receivedAt,
  });
  const changes: ReceivedCodesChange[] = [];
  receiver.entries.subscribe((change) => changes.push(change));
  await vi.waitFor(() => expect(receiver.value.isLoadingSettings).toBe(false));
  return { receiver, messages, takenMessages, changes };
}

beforeEach(async () => {
  localStorage.clear();
  await clear();
});

describe('a message that comes again', () => {
  it('adds no second row; its row shows it came again; the same id from another sender is a new code', async () => {
    const { receiver, messages, changes } = await openReceiver();
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    messages.send(senderA, 'scan-2', { qr_code: 'bread' });
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    messages.send(senderB, 'scan-1', { qr_code: 'milk' });

    const rows = receiver.entries.rows;
    expect(rows.map((row) => [row.from, row.id, row.qrCode])).toEqual([
      [senderB, 'scan-1', 'milk'],
      [senderA, 'scan-2', 'bread'],
      [senderA, 'scan-1', 'milk'],
    ]);
    expect(rows.map(receivedAgainMark)).toEqual([undefined, undefined, '×3']);
    expect(changes.filter((c) => c.kind === 'inserted')).toHaveLength(3);
    expect(changes.filter((c) => c.kind === 'updated')).toEqual([
      { kind: 'updated', index: 1 },
      { kind: 'updated', index: 1 },
    ]);
    expect(receiver.value.lastError).toBeUndefined();
  });

  it('adds no row after the table was cleared either', async () => {
    const { receiver, messages } = await openReceiver();
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    receiver.clearEntries();
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    expect(receiver.entries.count).toBe(0);
  });

  it('is known after a reload: a new receiver over the same IndexedDB adds no row for it', async () => {
    const first = await openReceiver();
    first.messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    expect(first.receiver.entries.count).toBe(1); // the row did not wait for the write
    await first.takenMessages.flushed();
    expect(await get(key)).toEqual([[senderA, 'scan-1']]);
    first.receiver.dispose();

    const second = await openReceiver();
    second.messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    second.messages.send(senderA, 'scan-2', { qr_code: 'bread' });
    expect(second.receiver.entries.rows.map((row) => row.id)).toEqual(['scan-2']);
    await second.takenMessages.flushed();
    expect(await get(key)).toEqual([
      [senderA, 'scan-1'],
      [senderA, 'scan-2'],
    ]);
  });

  it('is known while the stored pairs are still loading: messages wait for them', async () => {
    await set(key, [[senderA, 'scan-1']]);
    let release = () => {};
    const slow: TakenMessageIdsStore = {
      read: () => new Promise((resolve) => (release = () => resolve(get(key)))),
      write: (pairs) => set(key, pairs),
    };
    const messages = new FakeMessages();
    const receiver = new ReceiverOutputNotifier({
      messages,
      takenMessages: new TakenMessageIds(slow),
      preferences: new LocalPreferencesStore(),
      platform: 'web',
    });
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    messages.send(senderA, 'scan-3', { qr_code: 'new' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(receiver.entries.count).toBe(0);
    release();
    await vi.waitFor(() => expect(receiver.value.isLoadingSettings).toBe(false));
    expect(receiver.entries.rows.map((row) => row.id)).toEqual(['scan-3']);
  });
});

describe('refusals reaching a receiver', () => {
  it.each([
    ['a well-formed refusal', { refused_message_id: 'scan-1', reason: 'sender_not_allowed' }],
    ['a malformed refusal', { refused_message_id: 7 }],
    ['a refusal with a code beside it', { refused_message_id: 'scan-1', qr_code: 'x' }],
  ])('drops %s without a row or a banner', async (_, payload) => {
    const { receiver, messages } = await openReceiver();
    messages.send(senderA, 'refusal-1', payload);
    expect(receiver.entries.count).toBe(0);
    expect(receiver.value.lastError).toBeUndefined();
  });
});

describe('refusals before the receiver exists', () => {
  it('are not kept by the inbox, so they push no waiting code out', async () => {
    const stream = new EventStream<RelayMessage>();
    const inbox = new RelayMessageInbox(stream);
    stream.add(new RelayMessage('m1', senderA, { qr_code: 'waiting' }));
    for (let i = 0; i < RelayMessageInbox.capacity; i++)
      stream.add(new RelayMessage(`refusal-${i}`, senderA, { refused_message_id: `scan-${i}` }));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(inbox.keptCount).toBe(1);
  });
});

describe('the remembered pairs', () => {
  it('keep the last 10,000: the oldest is forgotten first, and a pair taken again counts as newest', async () => {
    const taken = new TakenMessageIds(new IndexedDbTakenMessageIdsStore());
    await taken.load();
    for (let i = 0; i < TakenMessageIds.capacity; i++) taken.remember(senderA, `m${i}`);
    taken.remember(senderA, 'm0'); // taken again: now the newest
    taken.remember(senderA, 'extra');
    expect(taken.count).toBe(10_000);
    expect(taken.has(senderA, 'm0')).toBe(true);
    expect(taken.has(senderA, 'm1')).toBe(false);
    expect(taken.has(senderA, 'm2')).toBe(true);
    await taken.flushed();

    const stored = (await get(key)) as Array<[string, string]>;
    expect(stored).toHaveLength(10_000);
    expect(stored[0]).toEqual([senderA, 'm2']);
    expect(stored.slice(-2)).toEqual([
      [senderA, 'm0'],
      [senderA, 'extra'],
    ]);
    const reloaded = new TakenMessageIds(new IndexedDbTakenMessageIdsStore());
    await reloaded.load();
    expect([reloaded.count, reloaded.has(senderA, 'm1'), reloaded.has(senderA, 'extra')]).toEqual([10_000, false, true]);
  });

  it.each([
    ['a text', 'not pairs'],
    ['an object', { [senderA]: 'scan-1' }],
    ['a number', 42],
  ])('read a damaged stored value (%s) as none', async (_, value) => {
    await set(key, value);
    const { receiver, messages } = await openReceiver();
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    expect(receiver.entries.count).toBe(1);
  });

  it('skip the damaged elements of a stored list and keep the good ones', async () => {
    await set(key, [[senderA, 'good'], [senderA], 'x', [senderA, 5], null, [senderB, 'also good', 'extra']]);
    const taken = new TakenMessageIds(new IndexedDbTakenMessageIdsStore());
    await taken.load();
    expect([taken.count, taken.has(senderA, 'good')]).toEqual([1, true]);
  });

  it('stay known for the run when storage refuses reading and writing', async () => {
    const refusing: TakenMessageIdsStore = {
      read: () => Promise.reject(new DOMException('denied', 'SecurityError')),
      write: () => Promise.reject(new DOMException('full', 'QuotaExceededError')),
    };
    const { receiver, messages, takenMessages } = await openReceiver(refusing);
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    await takenMessages.flushed();
    messages.send(senderA, 'scan-1', { qr_code: 'milk' });
    expect(receiver.entries.count).toBe(1);
    expect(receiver.value.lastError).toBeUndefined();
  });

  it('are written once for codes taken in together', async () => {
    const writes: number[] = [];
    const counting: TakenMessageIdsStore = { read: async () => undefined, write: async (pairs) => void writes.push(pairs.length) };
    const { messages, takenMessages } = await openReceiver(counting);
    for (let i = 0; i < 5; i++) messages.send(senderA, `m${i}`, { qr_code: `c${i}` });
    await takenMessages.flushed();
    expect(writes).toEqual([5]);
  });
});
