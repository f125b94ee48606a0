import { provider } from '../app/registry.js';

/// The clipboard as plain text; the browser allows it on a secure page after a user's gesture.
export interface PlainClipboard {
  writeText(text: string): Promise<void>;
}

export const clipboardProvider = provider<PlainClipboard>('clipboardProvider', () => ({
  writeText: (text) => navigator.clipboard.writeText(text),
}));
