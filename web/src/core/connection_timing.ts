import { provider } from '../app/registry.js';

/// Every delay and time limit of the relay connection, in milliseconds, each its own registry entry so
/// that tests (and the browser tests' page overrides) can shorten it.
export const connectionRetryDelayProvider = provider<number>('connectionRetryDelayProvider', () => 3_000);
export const socketOpenTimeoutProvider = provider<number>('socketOpenTimeoutProvider', () => 10_000);
export const firstAnswerTimeoutProvider = provider<number>('firstAnswerTimeoutProvider', () => 10_000);
export const deliveryTimeoutProvider = provider<number>('deliveryTimeoutProvider', () => 10_000);
export const cleanupStepTimeoutProvider = provider<number>('cleanupStepTimeoutProvider', () => 1_000);
export const reconnectPollIntervalProvider = provider<number>('reconnectPollIntervalProvider', () => 10);
