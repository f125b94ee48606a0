import { describe, expect, it } from 'vitest';
import { isIntegerLiteral, parseJson } from '../../src/base/json.js';
import { isValidUid, trimText } from '../../src/core/uid_validator.js';

describe('parseJson keeps the written form of numbers', () => {
  it.each([
    ['{"n":5}', true],
    ['{"n":5.0}', false],
    ['{"n":5E2}', false],
    ['{"n":-0.5}', false],
    // Numbers and escaped quotes inside strings are not numbers of the message.
    ['{"s":"5.0 \\" 1e3","n":5}', true],
    // The last of duplicate members decides.
    ['{"n":5.0,"n":5}', true],
    ['{"n":5,"n":5.0}', false],
  ])('%s', (text, integer) => {
    const value = parseJson(text) as { n: number };
    expect(value.n).toBe(JSON.parse(text).n);
    expect(isIntegerLiteral(value, 'n')).toBe(integer);
  });

  it('leaves strings that look like its own marks alone', () => {
    const value = parseJson('{"a":"\\u0000n1.5","b":2.5}') as Record<string, unknown>;
    expect(value).toEqual({ a: '\u0000n1.5', b: 2.5 });
    expect(isIntegerLiteral(value, 'a')).toBe(true);
    expect(isIntegerLiteral(value, 'b')).toBe(false);
  });
});

describe('isValidUid', () => {
  it.each([
    ['0f8fad5b-d9cb-469f-a165-70867728950e', true],
    ['0F8FAD5B-D9CB-469F-A165-70867728950E', true],
    ['\u00a0\ufeff 0f8fad5b-d9cb-469f-a165-70867728950e\u0085\n', true],
    ['{0f8fad5b-d9cb-469f-a165-70867728950e}', false],
    ['0f8fad5bd9cb469fa16570867728950e', false],
    ['0f8fad5b-d9cb-469f-a165-70867728950g', false],
    ['0f8fad5b-d9cb-469f-a165-70867728950e0', false],
    ['', false],
  ])('%j -> %s', (text, valid) => {
    expect(isValidUid(text)).toBe(valid);
  });

  it('trims Unicode white space and U+FEFF, nothing else', () => {
    expect(trimText('\u2003\u3000\ufeff a b\u0085\u2029\t')).toBe('a b');
    expect(trimText('\u200ba\u200b')).toBe('\u200ba\u200b');
  });
});
