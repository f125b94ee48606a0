import type { Registry } from '../../app/registry.js';

/// Placeholder: a page opened with ?to=<UID> selects that receiver and opens the scanner.
export function applyPairingLink(_registry: Registry): void {}
