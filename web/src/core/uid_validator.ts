/// The one device UID check: canonical UUID form, either letter case, no braces.
const uidPattern = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

// String.prototype.trim misses U+0085, which has the White_Space property; U+FEFF is trimmed as well.
const edgeSpace = /^[\p{White_Space}\uFEFF]+|[\p{White_Space}\uFEFF]+$/gu;

/// Removes leading and trailing white space (Unicode White_Space and U+FEFF).
export function trimText(text: string): string {
  return text.replace(edgeSpace, '');
}

/// True when the trimmed text is a device UID. UIDs are kept as written, never case-folded.
export function isValidUid(text: string): boolean {
  return uidPattern.test(trimText(text));
}

/// True when two UIDs name the same device. The relay routes a UID whatever its letter case, so a receiver
/// typed in capitals answers in its own form and is still that device; only the comparison ignores case.
export function isSameUid(a: string, b: string): boolean {
  return trimText(a).toLowerCase() === trimText(b).toLowerCase();
}
