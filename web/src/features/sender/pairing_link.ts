import type { Registry } from '../../app/registry.js';
import { routerProvider } from '../../app/router.js';
import { isValidUid, trimText } from '../../core/uid_validator.js';
import { targetUidProvider } from './target_uid_provider.js';

/// The receiver a pairing link names: one valid `to` parameter, or nothing. Other parameters are let be.
export function pairingUidOf(search: URLSearchParams): string | undefined {
  const values = search.getAll('to');
  if (values.length !== 1 || !isValidUid(values[0])) return undefined;
  return trimText(values[0]);
}

/// The receiver a text read from a QR code names: the desktop receiver shows its plain UID, the web form's
/// pairing link `https://<this host>/app/?to=<UID>` names it as a parameter. Any other text comes back
/// trimmed, for the field to refuse it.
export function receiverUidOfScannedText(text: string, pageOrigin: string): string {
  const trimmed = trimText(text);
  if (isValidUid(trimmed)) return trimmed;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return trimmed;
  }
  // Only a link to this relay's own form: a UID is meaningful only on the relay that gave it.
  if (url.origin !== pageOrigin || url.pathname !== '/app/') return trimmed;
  return pairingUidOf(url.searchParams) ?? trimmed;
}

/// A page opened as /app/?to=<UID> goes straight to the scanner for that receiver, and the parameter leaves
/// the address, so a reload or a bookmark does not carry it. A link without a valid UID is ignored.
export function applyPairingLink(registry: Registry): void {
  const uid = pairingUidOf(new URLSearchParams(location.search));
  if (uid === undefined) return;
  registry.read(targetUidProvider).select(uid);
  history.replaceState(history.state, '', location.pathname + searchWithoutTo(location.search) + '#/scanner');
  registry.read(routerProvider).go('/scanner');
}

/// The query without its `to` parameter; the other parameters keep their text exactly.
function searchWithoutTo(search: string): string {
  const kept = search
    .replace(/^\?/, '')
    .split('&')
    .filter((pair) => pair !== '' && new URLSearchParams(pair).keys().next().value !== 'to');
  return kept.length > 0 ? `?${kept.join('&')}` : '';
}
