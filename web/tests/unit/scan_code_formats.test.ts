import { describe, expect, it } from 'vitest';
import {
  ALL_CODE_FORMATS,
  effectiveFormats,
  normalizedCode,
  readsHarder,
  type ReaderResult,
} from '../../src/scan/code_formats.js';

describe('formats to read', () => {
  it('are the thirteen symbologies of the desktop', () => {
    expect(ALL_CODE_FORMATS).toEqual([
      'QRCode', 'DataMatrix', 'EAN8', 'EAN13', 'UPCA', 'UPCE', 'Code39', 'Code93', 'Code128', 'Codabar',
      'ITF', 'PDF417', 'Aztec',
    ]);
  });

  it.each([
    { requested: [] as string[], expected: ALL_CODE_FORMATS },
    { requested: undefined, expected: ALL_CODE_FORMATS },
    { requested: ['MaxiCode', 'nonsense'], expected: ALL_CODE_FORMATS },
    { requested: ['DataMatrix'], expected: ['DataMatrix'] },
    { requested: ['Aztec', 'QRCode', 'QRCode', 'Bogus'], expected: ['QRCode', 'Aztec'] },
  ])('$requested -> $expected', ({ requested, expected }) => {
    expect(effectiveFormats(requested)).toEqual(expected);
  });

  it.each([
    { formats: ['DataMatrix'], harder: true },
    { formats: ['QRCode'], harder: false },
    { formats: ['DataMatrix', 'QRCode'], harder: false },
    { formats: [...ALL_CODE_FORMATS], harder: false },
  ])('Data Matrix alone is read harder: $formats', ({ formats, harder }) => {
    expect(readsHarder(formats)).toBe(harder);
  });
});

describe('codes as the desktop gives them', () => {
  const all = [...ALL_CODE_FORMATS];
  const noUpcA = all.filter((format) => format !== 'UPCA');
  it.each<{ name: string; result: ReaderResult; formats: string[]; format: string; text: string }>([
    {
      name: 'UPC-A read as EAN-13 with a leading zero gives its 12 digits',
      result: { format: 'EAN13', text: '0012345678905' },
      formats: all,
      format: 'UPCA',
      text: '012345678905',
    },
    {
      name: 'UPC-A reported as such drops the padding zero',
      result: { format: 'UPCA', text: '0012345678905' },
      formats: ['UPCA'],
      format: 'UPCA',
      text: '012345678905',
    },
    {
      name: 'EAN-13 with a leading zero stays EAN-13 when UPC-A is not read',
      result: { format: 'EAN13', text: '0012345678905' },
      formats: noUpcA,
      format: 'EAN13',
      text: '0012345678905',
    },
    {
      name: 'EAN-13 of another country is untouched',
      result: { format: 'EAN13', text: '4601234567893' },
      formats: all,
      format: 'EAN13',
      text: '4601234567893',
    },
    {
      name: 'UPC-E gives its 8 printed digits',
      result: { format: 'UPCE', text: '0012345000065', extra: '{"UPCE":"01234565"}' },
      formats: all,
      format: 'UPCE',
      text: '01234565',
    },
    {
      name: 'UPC-E without its printed digits keeps the reader text',
      result: { format: 'UPCE', text: '0012345000065', extra: 'not json' },
      formats: all,
      format: 'UPCE',
      text: '0012345000065',
    },
    {
      name: 'GS1 Data Matrix keeps its GS separators',
      result: { format: 'DataMatrix', text: '010460123456789321ABC123\u001d91XYZ', extra: '{"Version":"20x20"}' },
      formats: all,
      format: 'DataMatrix',
      text: '010460123456789321ABC123\u001d91XYZ',
    },
    {
      name: 'a QR code of 13 digits starting with zero is not a UPC code',
      result: { format: 'QRCode', text: '0012345678905' },
      formats: all,
      format: 'QRCode',
      text: '0012345678905',
    },
  ])('$name', ({ result, formats, format, text }) => {
    expect(normalizedCode(result, formats)).toEqual({ format, text });
  });
});
