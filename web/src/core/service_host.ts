import { provider } from '../app/registry.js';

/// The host of the product's services. The relay serves this page, so it is the page's own host; the
/// site root and the privacy page are links on it.
export const serviceHostProvider = provider<string>('serviceHostProvider', () => location.host);

export const siteUri = (host: string) => `https://${host}/`;
export const privacyUri = (host: string) => `https://${host}/privacy/`;
