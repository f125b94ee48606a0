import { describe, expect, it } from 'vitest';
import { markedReceivedCode } from '../../src/features/receiver/received_code_marks.js';
import { type ReceivedQrEntry, formatTime, receivedQrStatusDetail } from '../../src/features/receiver/received_qr_entry.js';

describe('markedReceivedCode', () => {
  // The same marks as the desktop table (received_code_marks.cpp + code_marks.cpp).
  it.each([
    ['plain text stays', 'ABC-123 абв', 'ABC-123 абв'],
    ['markup is only text', '<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['the seven ruled characters by name', '\t\n\r\x1c\x1d\x1e\x1f', '<TAB><LF><CR><FS><GS><RS><US>'],
    ['GS1 group separators', '0104601234567893\x1d21abc\x1d91x', '0104601234567893<GS>21abc<GS>91x'],
    ['NUL and ESC', 'a\x00b\x1b[2~c', 'a<U+0000>b<U+001B>[2~c'],
    ['the other C0 controls', '\x01\x08\x0b\x0c\x0e\x1a', '<U+0001><U+0008><U+000B><U+000C><U+000E><U+001A>'],
    ['DEL and the C1 controls', '\x7f\x80\x85\x9b\x9f', '<U+007F><U+0080><U+0085><U+009B><U+009F>'],
    ['bidirectional embeddings and overrides', 'x\u202a\u202b\u202c\u202d\u202ey', 'x<U+202A><U+202B><U+202C><U+202D><U+202E>y'],
    ['bidirectional isolates', '\u2066\u2067\u2068\u2069', '<U+2066><U+2067><U+2068><U+2069>'],
    ['an RLO cannot turn the code around', 'pay\u202Egnp.exe', 'pay<U+202E>gnp.exe'],
    // Outside the desktop's set: left as they are, as there.
    ['neighbours of the marked ranges stay', ' \u00a0\u2029\u2065\u206a~', ' \u00a0\u2029\u2065\u206a~'],
    ['surrogate pairs and lone surrogates stay', '\u{1F600}\ud800x', '\u{1F600}\ud800x'],
  ])('%s', (_name, code, shown) => {
    expect(markedReceivedCode(code)).toBe(shown);
  });
});

describe('received row texts', () => {
  const entry = (change: Partial<ReceivedQrEntry>): ReceivedQrEntry => ({
    id: 'm1',
    from: '00000000-0000-4000-8000-000000000001',
    qrCode: 'a\x1bb\u202ec\x1d',
    receivedAt: new Date(2024, 0, 1, 7, 4, 9),
    outputMode: 'none',
    status: 'received',
    ...change,
  });

  it.each([
    ['received', entry({}), 'Принято'],
    ['pending', entry({ status: 'pending', outputMode: 'keyboard' }), 'Выполняется'],
    ['typed, counting the characters left out (GS is typed)', entry({ status: 'outputCompleted', outputMode: 'keyboard' }), 'Вставлено. Удалены управляющие символы: 2'],
    ['typed, nothing left out', entry({ status: 'outputCompleted', outputMode: 'keyboard', qrCode: 'abc' }), 'Вставлено'],
    ['sent elsewhere, no count', entry({ status: 'outputCompleted', outputMode: 'serialPort' }), 'Отправлено'],
    ['failed: the error', entry({ status: 'outputFailed', outputMode: 'nativeApi', error: 'HTTP 500' }), 'HTTP 500'],
  ])('status tooltip: %s', (_name, row, detail) => {
    expect(receivedQrStatusDetail(row)).toBe(detail);
  });

  it.each([
    [new Date(2024, 0, 1, 7, 4, 9), '07:04:09'],
    [new Date(2024, 0, 1, 19, 0, 0), '19:00:00'],
    [new Date(2024, 0, 1, 0, 0, 5), '00:00:05'],
  ])('formatTime(%s)', (at, text) => {
    expect(formatTime(at)).toBe(text);
  });
});
