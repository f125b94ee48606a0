/// The symbologies the camera code scanner reads, by their zxing-wasm names, in the desktop's order.
export const ALL_CODE_FORMATS: readonly string[] = Object.freeze([
  'QRCode',
  'DataMatrix',
  'EAN8',
  'EAN13',
  'UPCA',
  'UPCE',
  'Code39',
  'Code93',
  'Code128',
  'Codabar',
  'ITF',
  'PDF417',
  'Aztec',
]);

/// One code read from a frame: its text and the name of its format.
export interface DetectedCode {
  readonly text: string;
  readonly format: string;
}

/// What the reader gives for one code (the parts of zxing-wasm's ReadResult used here).
export interface ReaderResult {
  readonly format: string;
  readonly text: string;
  /// JSON with format-specific facts; "UPCE" holds the UPC-E digits as printed.
  readonly extra?: string;
}

/// The formats to read: the known ones asked for, in the table's order, each once. An empty or entirely
/// unknown list means every format, as the desktop's scanner treats an empty list.
export function effectiveFormats(requested: readonly string[] | null | undefined): string[] {
  const wanted = new Set(requested ?? []);
  const known = ALL_CODE_FORMATS.filter((format) => wanted.has(format));
  return known.length > 0 ? known : [...ALL_CODE_FORMATS];
}

/// Codes shown on another screen are small, low in contrast, sometimes light on dark: reading Data Matrix
/// alone looks harder.
export function readsHarder(formats: readonly string[]): boolean {
  return formats.length === 1 && formats[0] === 'DataMatrix';
}

/// The reader gives every EAN/UPC code as 13 digits (GTIN-13). The desktop gives UPC-A as its 12 digits and
/// UPC-E as its 8, so the same code reaches the receiver alike from either; a 13-digit code with a leading
/// zero is a UPC-A code whenever UPC-A is read at all.
export function normalizedCode(result: ReaderResult, formats: readonly string[]): DetectedCode {
  const { format, text } = result;
  if (format === 'UPCE') {
    const printed = upceDigits(result.extra);
    if (printed) return { format, text: printed };
  }
  const gtin13WithZero = /^0\d{12}$/.test(text);
  if (gtin13WithZero && (format === 'UPCA' || (format === 'EAN13' && formats.includes('UPCA')))) {
    return { format: 'UPCA', text: text.slice(1) };
  }
  return { format, text };
}

function upceDigits(extra: string | undefined): string | undefined {
  if (!extra) return undefined;
  try {
    const value = (JSON.parse(extra) as Record<string, unknown>).UPCE;
    return typeof value === 'string' && /^\d{8}$/.test(value) ? value : undefined;
  } catch {
    return undefined;
  }
}
