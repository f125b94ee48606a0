import { FormatFailure } from './failure.js';

/// JSON decoding for what arrives from the network: strict UTF-8, the parser's own error text, and a note
/// of the object members whose number was written with a fraction or an exponent, since JSON.parse makes
/// 5.0 and 5 the same value and an integer member must refuse the first.
const fractionalMembers = new WeakMap<object, Set<string>>();

const strictUtf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

/// Decodes bytes as strict UTF-8 (a malformed sequence is a format failure).
export function decodeUtf8(bytes: ArrayBuffer | ArrayBufferView): string {
  try {
    return strictUtf8.decode(bytes);
  } catch (error) {
    throw new FormatFailure(error instanceof Error ? error.message : String(error));
  }
}

/// Parses JSON text; a syntax error is a format failure with the parser's message.
export function parseJson(text: string): unknown {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch (error) {
    throw new FormatFailure(error instanceof Error ? error.message : String(error));
  }
  const spans = fractionalNumberSpans(text);
  if (spans.length === 0) return value;
  try {
    return reparseMarkingFractions(text, spans, value);
  } catch (error) {
    // Nesting deep enough to exhaust the stack of the second pass.
    throw new FormatFailure(error instanceof Error ? error.message : String(error));
  }
}

/// True when the member was not written with a fraction or an exponent (meaningful for numbers only).
export function isIntegerLiteral(holder: object, key: string): boolean {
  return !fractionalMembers.get(holder)?.has(key);
}

// The text was accepted by JSON.parse, so a string runs to the next unescaped quote and a number starts
// with '-' or a digit outside strings.
const numberToken = /-?(?:0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?/y;

function fractionalNumberSpans(text: string): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      i++;
      while (i < text.length && text.charCodeAt(i) !== 0x22) i += text.charCodeAt(i) === 0x5c ? 2 : 1;
      i++;
    } else if (c === 0x2d || (c >= 0x30 && c <= 0x39)) {
      numberToken.lastIndex = i;
      const match = numberToken.exec(text);
      const length = match ? match[0].length : 1;
      if (match && (match[1] || match[2])) spans.push([i, i + length]);
      i += length;
    } else {
      i++;
    }
  }
  return spans;
}

// Each fractional number becomes a string carrying a marker that no string of the message starts with;
// the reviver turns it back into its number and records the member it belongs to.
function reparseMarkingFractions(text: string, spans: Array<[number, number]>, original: unknown): unknown {
  let marker = '\u0000n';
  while (anyStringStartsWith(original, marker)) marker += '\u0000';
  let rewritten = '';
  let from = 0;
  for (const [start, end] of spans) {
    rewritten += text.slice(from, start) + JSON.stringify(marker + text.slice(start, end));
    from = end;
  }
  rewritten += text.slice(from);
  return JSON.parse(rewritten, function (this: object, key: string, value: unknown) {
    if (typeof value !== 'string' || !value.startsWith(marker)) return value;
    let members = fractionalMembers.get(this);
    if (!members) fractionalMembers.set(this, (members = new Set()));
    members.add(key);
    return Number(value.slice(marker.length));
  });
}

function anyStringStartsWith(value: unknown, prefix: string): boolean {
  if (typeof value === 'string') return value.startsWith(prefix);
  if (value === null || typeof value !== 'object') return false;
  return Object.values(value).some((item) => anyStringStartsWith(item, prefix));
}
