import { provider } from '../../app/registry.js';

/// Where the sender reads the time: wall-clock microseconds for message ids and history times, and a
/// monotonic reading for the camera page's repeat rule (a change of the system time must neither send a
/// code twice nor swallow one). Tests replace it.
export interface SenderClock {
  /// Microseconds since the Unix epoch, UTC.
  nowMicros(): number;
  /// Milliseconds on a clock that never goes back.
  monotonicMillis(): number;
}

export const browserClock: SenderClock = {
  // The page's time origin plus its high-resolution offset keeps the sub-millisecond part.
  nowMicros: () => Math.round((performance.timeOrigin + performance.now()) * 1000),
  monotonicMillis: () => performance.now(),
};

export const senderClockProvider = provider<SenderClock>('senderClockProvider', () => browserClock);

/// How long "Доставлено" stays under the send button.
export const deliverySuccessNoticeDurationProvider = provider('deliverySuccessNoticeDurationProvider', () => 2000);

/// How long the camera page's check mark stays after an automatic delivery.
export const scanSuccessMarkDurationProvider = provider('scanSuccessMarkDurationProvider', () => 1500);

/// A code seen again within this many milliseconds of its last sighting counts as still in view.
export const scanRepeatWindowProvider = provider('scanRepeatWindowProvider', () => 1000);
