import { beforeEach, describe, expect, it } from 'vitest';
import { LocalPreferencesStore, type PreferencesStore } from '../../src/core/preferences_store.js';
import {
  isoUtcText,
  parseIsoDateTime,
  sentCodeHistoryEntryFromJson,
  type SentCodeHistoryEntry,
} from '../../src/features/sender/sent_code_history_entry.js';
import { SentCodeHistoryNotifier, SentCodeHistoryRepository } from '../../src/features/sender/sent_code_history_provider.js';
import { formatHistoryDate, visibleCodeValue } from '../../src/features/sender/sent_code_history_card.js';

const key = 'sender_sent_code_history_v1';
const uidA = '0f8fad5b-d9cb-469f-a165-70867728950e';
const uidB = '7C9E6679-7425-40DE-944B-E07FC1F90AE7';
// 2026-03-01T08:15:30.123456Z
const baseMicros = Date.UTC(2026, 2, 1, 8, 15, 30, 123) * 1000 + 456;

function clockFrom(start: number) {
  let now = start;
  return { nowMicros: () => now++, monotonicMillis: () => 0 };
}

function stored(): unknown {
  return JSON.parse(localStorage.getItem(key) ?? 'null');
}

function storedElement(value: string, extra: Record<string, unknown> = {}) {
  return { target_uid: uidA, value, sent_at: '2026-03-01T08:15:30.120Z', status: 'delivered', ...extra };
}

let preferences: PreferencesStore;
let repository: SentCodeHistoryRepository;

beforeEach(() => {
  localStorage.clear();
  preferences = new LocalPreferencesStore();
  repository = new SentCodeHistoryRepository(preferences, clockFrom(baseMicros));
});

describe('stored form', () => {
  it('writes compact JSON with the members in order, microseconds only when not zero', async () => {
    await repository.rememberAttempt(` ${uidA} `, ' code ', 'delivered', 'ignored on success');
    await repository.rememberAttempt(uidB, 'other', 'failed', '  relay_error: gone  ');
    expect(localStorage.getItem(key)).toBe(
      `[{"target_uid":"${uidB}","value":"other","sent_at":"2026-03-01T08:15:30.123457Z","status":"failed","error":"relay_error: gone"},` +
        `{"target_uid":"${uidA}","value":" code ","sent_at":"2026-03-01T08:15:30.123456Z","status":"delivered"}]`,
    );
  });

  it.each([
    [baseMicros, '2026-03-01T08:15:30.123456Z'],
    [Date.UTC(2026, 2, 1, 8, 15, 30, 120) * 1000, '2026-03-01T08:15:30.120Z'],
    [Date.UTC(1999, 11, 31, 23, 59, 59, 999) * 1000 + 1, '1999-12-31T23:59:59.999001Z'],
  ])('writes %d as %s and reads it back', (micros, text) => {
    expect(isoUtcText(micros)).toBe(text);
    expect(parseIsoDateTime(text)).toBe(micros);
  });

  it.each(['2026-02-30T08:15:30Z', '2026-13-01T00:00:00Z', '2026-03-01T24:00:00Z', 'yesterday', ''])(
    'refuses the date-time %j',
    (text) => expect(parseIsoDateTime(text)).toBeUndefined(),
  );

  it('reads an offset and a time without zone', () => {
    expect(parseIsoDateTime('2026-03-01T11:15:30.123456+03:00')).toBe(baseMicros);
    expect(parseIsoDateTime('2026-03-01T08:15:30')).toBe(new Date(2026, 2, 1, 8, 15, 30).getTime() * 1000);
  });
});

describe('reading damaged or foreign data', () => {
  it.each([
    ['nothing stored', null],
    ['an empty text', ''],
    ['text that is not JSON', '{not json'],
    ['a JSON object', '{"value":"x"}'],
    ['a JSON string', '"x"'],
  ])('%s gives an empty history, and the next attempt writes one entry', async (_, text) => {
    if (text !== null) localStorage.setItem(key, text);
    expect(await repository.loadAll()).toEqual([]);
    await repository.rememberAttempt(uidA, 'fresh', 'delivered');
    expect((stored() as unknown[]).length).toBe(1);
  });

  it('keeps only the usable elements, the first of each value', async () => {
    localStorage.setItem(
      key,
      JSON.stringify([
        5,
        { target_uid: uidA, value: 'no time', status: 'delivered' },
        storedElement('bad uid', { target_uid: 'not-a-uuid' }),
        storedElement('   \t'),
        storedElement('bad time', { sent_at: 'soon' }),
        storedElement('wrong type', { target_uid: 42 }),
        storedElement('valid', { status: 'lost', error: '   ' }),
        storedElement('with error', { status: 'failed', error: '  boom ' }),
        storedElement('valid', { status: 'failed' }),
      ]),
    );
    const entries = await repository.loadAll();
    expect(entries.map((e) => [e.value, e.status, e.error])).toEqual([
      ['valid', 'delivered', undefined],
      ['with error', 'failed', 'boom'],
    ]);
  });

  it('accepts an error on a delivered entry and trims the UID', () => {
    const entry = sentCodeHistoryEntryFromJson(storedElement('x', { target_uid: ` ${uidB}\n`, error: 'e' }));
    expect(entry).toMatchObject({ targetUid: uidB, status: 'delivered', error: 'e' });
  });

  it('lets a failure of the store itself reach the caller', async () => {
    const broken = new SentCodeHistoryRepository(
      { ...preferences, getString: () => { throw new DOMException('denied', 'SecurityError'); } },
      clockFrom(0),
    );
    await expect(broken.load()).rejects.toThrow('denied');
  });
});

describe('message ids', () => {
  it('writes the attempt\'s id last and reads it back', async () => {
    await repository.rememberAttempt(uidA, 'code', 'failed', 'timeout', ' scan-abc-0 ');
    expect(localStorage.getItem(key)).toBe(
      `[{"target_uid":"${uidA}","value":"code","sent_at":"2026-03-01T08:15:30.123456Z","status":"failed",` +
        `"error":"timeout","message_id":"scan-abc-0"}]`,
    );
    expect((await repository.loadAll())[0]).toMatchObject({ messageId: 'scan-abc-0', error: 'timeout' });
  });

  it('loads entries stored before ids were kept, without one', async () => {
    localStorage.setItem(
      key,
      JSON.stringify([storedElement('old failed', { status: 'failed', error: 'timeout' }), storedElement('old')]),
    );
    const entries = await repository.loadAll();
    expect(entries.map((e) => [e.value, e.status, e.messageId])).toEqual([
      ['old failed', 'failed', undefined],
      ['old', 'delivered', undefined],
    ]);
    expect(entries.every((e) => !('messageId' in e))).toBe(true);
  });

  it.each([
    ['a number', 42],
    ['blanks', '  '],
    ['129 characters', 'x'.repeat(129)],
    ['null', null],
  ])('reads an entry whose id is %s as one without an id', (_, id) => {
    const entry = sentCodeHistoryEntryFromJson(storedElement('x', { message_id: id }));
    expect(entry).toMatchObject({ value: 'x' });
    expect(entry?.messageId).toBeUndefined();
  });

  it('keeps an id of 128 characters', () => {
    const id = 'y'.repeat(128);
    expect(sentCodeHistoryEntryFromJson(storedElement('x', { message_id: id }))?.messageId).toBe(id);
  });
});

describe('a receiver\'s refusal', () => {
  const refusal = 'Отклонено получателем: источник не входит в разрешённые';

  beforeEach(async () => {
    await repository.rememberAttempt(uidA, 'to A', 'delivered', undefined, 'id-1');
    await repository.rememberAttempt(uidB, 'to B', 'delivered', undefined, 'id-1');
    await repository.rememberAttempt(uidA, 'newest', 'delivered', undefined, 'id-2');
  });

  it('turns only the attempt with that id sent to that receiver failed, in place, its time kept', async () => {
    const before = await repository.loadAll();
    const changed = await repository.markRefused(uidA, 'id-1', refusal);
    expect(changed).toEqual({ ...before[2], status: 'failed', error: refusal });
    const after = await repository.loadAll();
    expect(after.map((e) => [e.value, e.status, e.error, e.messageId, e.sentAt])).toEqual([
      ['newest', 'delivered', undefined, 'id-2', before[0].sentAt],
      ['to B', 'delivered', undefined, 'id-1', before[1].sentAt],
      ['to A', 'failed', refusal, 'id-1', before[2].sentAt],
    ]);
  });

  it('matches the receiver whatever the letter case it answers in', async () => {
    expect(await repository.markRefused(uidB.toLowerCase(), 'id-1', refusal)).toMatchObject({ value: 'to B' });
  });

  it.each([
    ['a stranger', '16fd2706-8baf-433b-82eb-8c7fada847da', 'id-1'],
    ['an id the history does not hold', uidA, 'id-9'],
    ['an id sent to another receiver', uidB, 'id-2'],
  ])('changes nothing for %s', async (_, from, id) => {
    const text = localStorage.getItem(key);
    expect(await repository.markRefused(from, id, refusal)).toBeUndefined();
    expect(localStorage.getItem(key)).toBe(text);
  });

  it('leaves entries without an id alone', async () => {
    localStorage.setItem(key, JSON.stringify([storedElement('old', { status: 'delivered' })]));
    expect(await repository.markRefused(uidA, '', refusal)).toBeUndefined();
  });
});

describe('limits and order', () => {
  it('keeps 40 written, reads at most 80, shows 10', async () => {
    for (let i = 0; i < 41; i++) await repository.rememberAttempt(uidA, `code ${i}`, 'delivered');
    expect((stored() as unknown[]).length).toBe(40);
    const all = await repository.loadAll();
    expect(all[0].value).toBe('code 40');
    expect(all.at(-1)?.value).toBe('code 1');
    expect((await repository.load()).map((e) => e.value)).toEqual(
      Array.from({ length: 10 }, (_, i) => `code ${40 - i}`),
    );

    localStorage.setItem(key, JSON.stringify(Array.from({ length: 90 }, (_, i) => storedElement(`v${i}`))));
    expect((await repository.loadAll()).length).toBe(80);
  });

  it('moves a code sent again to the top with its new outcome, without growing', async () => {
    await repository.rememberAttempt(uidA, 'one', 'delivered');
    await repository.rememberAttempt(uidA, 'two', 'delivered');
    await repository.rememberAttempt(uidB, 'one', 'failed', 'timeout');
    const all = await repository.loadAll();
    expect(all.map((e) => [e.value, e.targetUid, e.status, e.error])).toEqual([
      ['one', uidB, 'failed', 'timeout'],
      ['two', uidA, 'delivered', undefined],
    ]);
  });

  it.each([
    ['an invalid receiver', 'not-a-uid', 'code'],
    ['a blank code', uidA, ' \n '],
  ])('writes nothing for %s', async (_, uid, value) => {
    expect(await repository.rememberAttempt(uid, value, 'delivered')).toBeUndefined();
    expect(localStorage.getItem(key)).toBeNull();
  });
});

describe('the history card holder', () => {
  async function watched(notifier: SentCodeHistoryNotifier) {
    const seen: unknown[] = [];
    const stop = notifier.subscribe((v) => seen.push(v));
    await Promise.resolve();
    await Promise.resolve();
    return { seen, stop };
  }

  it('changes its rows as a fresh read would, row by row', async () => {
    for (let i = 0; i < 12; i++) await repository.rememberAttempt(uidA, `c${i}`, 'delivered');
    const notifier = new SentCodeHistoryNotifier(repository);
    const { stop } = await watched(notifier);
    const rows = () => (notifier.value.kind === 'data' ? notifier.value.data : []);
    expect(rows().length).toBe(10);

    const record = async (value: string) => {
      const before = rows();
      const entry = (await repository.rememberAttempt(uidB, value, 'failed', 'x')) as SentCodeHistoryEntry;
      notifier.showRecordedAttempt(entry);
      expect(rows()).toEqual(await repository.load());
      return before;
    };
    const unchanged = (await record('c11'))[1]; // the top row again: updated in place
    expect(rows()[1]).toBe(unchanged);
    const beforeMove = await record('c5'); // a row further down moves up
    expect(rows()[1]).toBe(beforeMove[0]);
    await record('c0'); // a code below the shown ten comes in; the eleventh drops
    await record('new'); // a new code
    stop();
    expect(notifier.value.kind).toBe('loading'); // unwatched: forgotten, read afresh next time
  });

  it('reads again on retry after a failed read, keeping the failure shown meanwhile', async () => {
    let fail = true;
    const flaky = new SentCodeHistoryRepository(
      { ...preferences, getString: (k) => { if (fail) throw new Error('blocked'); return preferences.getString(k); } },
      clockFrom(0),
    );
    const notifier = new SentCodeHistoryNotifier(flaky);
    const { seen } = await watched(notifier);
    expect(notifier.value.kind).toBe('failed');
    fail = false;
    notifier.invalidate();
    expect(notifier.value).toMatchObject({ kind: 'failed', reloading: true });
    await Promise.resolve();
    await Promise.resolve();
    expect(notifier.value).toEqual({ kind: 'data', data: [] });
    expect(seen.length).toBe(3);
  });
});

describe('display', () => {
  it('marks control characters and keeps the rest', () => {
    expect(visibleCodeValue('\x1d01\t2\n3\r4\x1c5\x1e6\x1f<b>')).toBe('<GS>01<TAB>2<LF>3<CR>4<FS>5<RS>6<US><b>');
  });

  it('writes the local date and time with padded fields', () => {
    expect(formatHistoryDate(new Date(2026, 2, 5, 9, 7, 1, 999).getTime() * 1000)).toBe('05.03.2026 09:07:01');
  });
});
