// @vitest-environment node
import { readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it } from 'vitest';
import { prepareZXingModule, readBarcodes } from 'zxing-wasm/reader';
import { encodeUidQr, uidQrMargin, uidQrSide } from '../../src/features/receiver/uid_qr_code.js';

/// The drawn path as pixels: every "M x y H x2 V y2 H x z" rectangle filled black on white.
function rasterise(path: string) {
  const rgba = new Uint8ClampedArray(uidQrSide * uidQrSide * 4).fill(255);
  const rects = [...path.matchAll(/M(\d+) (\d+)H(\d+)V(\d+)H\1z/g)];
  expect(rects.map((r) => r[0]).join('')).toBe(path);
  for (const [, x0, y0, x1, y1] of rects.map((r) => r.map(Number))) {
    for (let y = y0; y < y1; y++)
      for (let x = x0; x < x1; x++) rgba.fill(0, (y * uidQrSide + x) * 4, (y * uidQrSide + x) * 4 + 3);
  }
  return { rects, rgba };
}

async function decode(rgba: Uint8ClampedArray): Promise<string[]> {
  const image = { data: rgba, width: uidQrSide, height: uidQrSide, colorSpace: 'srgb' } as ImageData;
  const results = await readBarcodes(image, { formats: ['QRCode'], textMode: 'Plain' });
  return results.map((r) => r.text);
}

describe('encodeUidQr', () => {
  beforeAll(() => {
    const wasm = readFileSync(new URL('../../node_modules/zxing-wasm/dist/reader/zxing_reader.wasm', import.meta.url));
    prepareZXingModule({ overrides: { wasmBinary: wasm.buffer }, fireImmediately: true });
  });

  it('reads back as exactly the UID, letter case kept, in version 3', async () => {
    const uid = '3F2504E0-4f89-41D3-9a0c-0305E82C3301';
    const symbol = encodeUidQr(uid);
    expect(symbol.moduleCount).toBe(29);
    expect(await decode(rasterise(symbol.path).rgba)).toEqual([uid]);
  });

  it('carries UTF-8 bytes, not one byte per UTF-16 unit', async () => {
    const text = 'Приёмник №1';
    expect(await decode(rasterise(encodeUidQr(text).path).rgba)).toEqual([text]);
  });

  it('draws whole-pixel modules inside the 10-pixel white margin, touching it', () => {
    const { rects } = rasterise(encodeUidQr('00000000-0000-4000-8000-000000000000').path);
    const coordinates = rects.flatMap(([, ...numbers]) => numbers.map(Number));
    expect(Math.min(...coordinates)).toBe(uidQrMargin);
    expect(Math.max(...coordinates)).toBe(uidQrSide - uidQrMargin);
  });
});
