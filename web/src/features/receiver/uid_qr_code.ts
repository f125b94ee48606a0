import qrcode from 'qrcode-generator';

/// The side of the drawn square, margin included, in CSS pixels.
export const uidQrSide = 240;
/// The white margin on each side, in CSS pixels.
export const uidQrMargin = 10;

/// The QR code of a text as the desktop draws it: one byte-mode segment of the text's UTF-8 bytes at
/// level L, the smallest version that holds it.
export interface UidQrSymbol {
  readonly moduleCount: number;
  /// One SVG path of every dark module in a `uidQrSide` square, modules on whole pixels.
  readonly path: string;
}

export function encodeUidQr(text: string): UidQrSymbol {
  const code = qrcode(0, 'L');
  // The library takes one byte per character in byte mode, so the UTF-8 bytes go in as such characters.
  const bytes = new TextEncoder().encode(text);
  code.addData(String.fromCharCode(...bytes), 'Byte');
  code.make();
  const count = code.getModuleCount();
  const inner = uidQrSide - 2 * uidQrMargin;
  // Module edges on whole pixels: modules differ by at most one pixel and share their edges exactly, so
  // none shows a gap.
  const edges = Array.from({ length: count + 1 }, (_, i) => uidQrMargin + Math.round((i * inner) / count));
  let path = '';
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; ) {
      if (!code.isDark(row, col)) {
        col++;
        continue;
      }
      const start = col;
      while (col < count && code.isDark(row, col)) col++;
      path += `M${edges[start]} ${edges[row]}H${edges[col]}V${edges[row + 1]}H${edges[start]}z`;
    }
  }
  return { moduleCount: count, path };
}
