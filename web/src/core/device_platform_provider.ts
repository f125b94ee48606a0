import { provider } from '../app/registry.js';

/// The platforms the relay knows, in their declaration order.
export const devicePlatforms = ['windows', 'android', 'macos', 'linux', 'ios', 'web'] as const;
export type DevicePlatform = (typeof devicePlatforms)[number];

/// This program always runs in a browser.
export const devicePlatformProvider = provider<DevicePlatform>('devicePlatformProvider', () => 'web');
