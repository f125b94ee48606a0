import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Registry } from '../../src/app/registry.js';
import { RelayBackendError } from '../../src/core/relay_protocol.js';
import { QrScannerController } from '../../src/features/sender/qr_scanner_controller.js';

let now: number;
let sent: string[];
let closedWith: Array<string | undefined>;
let pending: Array<{ resolve: () => void; reject: (e: unknown) => void }>;

function page() {
  const registry = new Registry({ senderClockProvider: { nowMicros: () => 0, monotonicMillis: () => now } });
  return new QrScannerController(registry, {
    autoSendAction: (code) => {
      sent.push(code);
      return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
    },
    close: (code) => closedWith.push(code),
  });
}

/// Lets the delivery in flight finish and the page see it.
async function finish(outcome: 'ok' | Error = 'ok') {
  const delivery = pending.shift()!;
  if (outcome === 'ok') delivery.resolve();
  else delivery.reject(outcome);
  await Promise.resolve();
  await Promise.resolve();
}

beforeEach(() => {
  vi.useFakeTimers();
  now = 0;
  sent = [];
  closedWith = [];
  pending = [];
});

afterEach(() => vi.useRealTimers());

describe('without automatic sending', () => {
  it('gives back the first usable code, trimmed, and nothing after it', () => {
    const scanner = page();
    scanner.handleDetection([undefined, '   ']);
    expect(closedWith).toEqual([]);
    scanner.handleDetection(['', '  \x1d0104600000000000  ', 'second']);
    scanner.handleDetection(['third']);
    expect(closedWith).toEqual(['\x1d0104600000000000']);
    expect(scanner.state.hasReturnedCode).toBe(true);
    expect(sent).toEqual([]);
  });

  it('closes without a code through its close control', () => {
    const scanner = page();
    scanner.close();
    scanner.close();
    expect(closedWith).toEqual([undefined]);
  });
});

describe('with automatic sending', () => {
  let scanner: QrScannerController;
  /// The code seen at `at` milliseconds.
  const see = (code: string, at: number) => {
    now = at;
    scanner.handleDetection([code]);
  };

  beforeEach(() => {
    scanner = page();
    scanner.setAutoSend(true);
  });

  it('sends a code held in view once', async () => {
    see('A', 0);
    await finish();
    for (let t = 350; t <= 10_000; t += 350) see('A', t);
    expect(sent).toEqual(['A']);
    expect(closedWith).toEqual([]);
  });

  it('sends A, B, A again, each after the previous delivery finished', async () => {
    see('A', 0);
    await finish();
    see('B', 100);
    await finish();
    see('A', 200);
    await finish();
    expect(sent).toEqual(['A', 'B', 'A']);
  });

  it.each([
    [500, ['X']],
    [1500, ['X', 'X']],
  ])('a code shown again %d ms after it was last seen is sent %j', async (gap, expected) => {
    see('X', 0);
    await finish();
    see('X', gap);
    expect(sent).toEqual(expected);
  });

  it('turns down other codes while a delivery is in flight, renewing the sighting of the one being sent', async () => {
    see('A', 0);
    now = 300;
    expect(scanner.handleDetection(['B'])).toBe(false); // the camera offers it again while in view
    now = 900;
    expect(scanner.handleDetection(['A'])).toBe(true);
    await finish();
    see('A', 1800); // 900 ms after the sighting during the delivery
    expect(sent).toEqual(['A']);
    see('B', 1900);
    expect(sent).toEqual(['A', 'B']);
  });

  it('shows the success mark for 1500 ms', async () => {
    see('A', 0);
    expect(scanner.state.isSending).toBe(true);
    await finish();
    expect(scanner.state).toMatchObject({ isSending: false, isSuccessVisible: true });
    await vi.advanceTimersByTimeAsync(1_499);
    expect(scanner.state.isSuccessVisible).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(scanner.state.isSuccessVisible).toBe(false);
  });

  it('shows a failure until the next delivery starts, and does not resend the code in view', async () => {
    see('A', 0);
    await finish(new RelayBackendError('id', 'receiver_offline', 'нет'));
    expect(scanner.state).toMatchObject({ isSending: false, errorText: 'receiver_offline: нет' });
    see('A', 500);
    expect(sent).toEqual(['A']);
    see('B', 600);
    expect(scanner.state.errorText).toBeUndefined();
    expect(sent).toEqual(['A', 'B']);
  });

  it('forgets the last code when the formats change, so a code still in view goes again', async () => {
    see('A', 0);
    await finish(new Error('boom'));
    const restart = scanner.setOnlyDataMatrix(true);
    expect(scanner.state).toMatchObject({ onlyDataMatrix: true, isRestartingCamera: true, errorText: undefined });
    await vi.advanceTimersByTimeAsync(0);
    await restart;
    expect(scanner.state.isRestartingCamera).toBe(false);
    see('A', 100);
    expect(sent).toEqual(['A', 'A']);
  });

  it('changes nothing once closed, while the delivery in flight goes on', async () => {
    see('A', 0);
    scanner.close();
    await finish(new Error('late'));
    expect(scanner.state).toMatchObject({ isSending: true, errorText: undefined });
    see('B', 2000);
    expect(sent).toEqual(['A']);
  });
});
