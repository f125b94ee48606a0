/// How a received code is shown: the same marks as the desktop table, so both forms read alike.
/// A code from any sender may hold control characters; shown raw, a right-to-left override would make the
/// row read differently from what arrived, and the others show as nothing. Display only: the copy keeps
/// the code as received.

/// The seven characters with keyboard rules, shown by name as the sender's history shows them.
const namedCharacters: ReadonlyMap<number, string> = new Map([
  [0x09, '<TAB>'],
  [0x0a, '<LF>'],
  [0x0d, '<CR>'],
  [0x1c, '<FS>'],
  [0x1d, '<GS>'],
  [0x1e, '<RS>'],
  [0x1f, '<US>'],
]);

/// True for the control characters keyboard output never types: the C0 controls without a keyboard rule,
/// DEL, the C1 controls U+0080-U+009F and the bidirectional controls U+202A-U+202E and U+2066-U+2069.
/// All lie in the Basic Multilingual Plane, so a surrogate is never one of them.
export function isUnsafeForKeyboard(codeUnit: number): boolean {
  if (codeUnit < 0x20) return !namedCharacters.has(codeUnit);
  return (
    (codeUnit >= 0x7f && codeUnit <= 0x9f) ||
    (codeUnit >= 0x202a && codeUnit <= 0x202e) ||
    (codeUnit >= 0x2066 && codeUnit <= 0x2069)
  );
}

/// The code with its control characters made visible: "<TAB>", "<LF>", "<CR>", "<FS>", "<GS>", "<RS>",
/// "<US>" for the seven with keyboard rules, "<U+001B>" and the like (four upper-case hex digits) for the
/// characters keyboard output leaves out.
export function markedReceivedCode(code: string): string {
  let marked = '';
  for (let i = 0; i < code.length; i++) {
    const unit = code.charCodeAt(i);
    const name = namedCharacters.get(unit);
    if (name !== undefined) marked += name;
    else if (isUnsafeForKeyboard(unit)) marked += `<U+${unit.toString(16).toUpperCase().padStart(4, '0')}>`;
    else marked += code[i];
  }
  return marked;
}

/// How many characters keyboard output would leave out of the code (the count a typed row's tooltip gives).
export function unsafeCharacterCount(code: string): number {
  let count = 0;
  for (let i = 0; i < code.length; i++) if (isUnsafeForKeyboard(code.charCodeAt(i))) count++;
  return count;
}
