import type { DetectedCode } from './code_formats.js';

/// A code unseen for this long, in at least MISSED_FRAMES_TO_GO frames read meanwhile, has left the view.
export const CODE_GONE_AFTER_MS = 1000;
export const MISSED_FRAMES_TO_GO = 2;
/// A code the listener did not take is offered again at most this often while it stays in view.
export const DECLINED_CODE_PAUSE_MS = 350;

interface Sighting {
  lastSeenAt: number;
  /// Frames read since the last sighting that did not hold the code.
  framesWithout: number;
  /// When the listener last turned the code down; absent once the code has been taken.
  declinedAt?: number;
}

/// Which codes of a frame are new: each code is reported once while it stays in view. Out of view means
/// unseen for CODE_GONE_AFTER_MS *and* missing from MISSED_FRAMES_TO_GO frames read meanwhile, so a device
/// that needs about that long for one frame does not report again a code that one frame missed. A code the
/// listener turned down (busy with another) is offered again, every DECLINED_CODE_PAUSE_MS, until taken.
export class DetectionMemory {
  #seen = new Map<string, Sighting>();

  /// The codes of a frame read at `now` (milliseconds) that are to be reported, in the frame's order.
  next(codes: readonly DetectedCode[], now: number): DetectedCode[] {
    const inFrame = new Map<string, DetectedCode>();
    for (const code of codes) {
      const key = keyOf(code);
      if (!inFrame.has(key)) inFrame.set(key, code);
    }
    for (const [key, sighting] of this.#seen) {
      if (inFrame.has(key)) continue;
      sighting.framesWithout += 1;
      if (isGone(sighting, now)) this.#seen.delete(key);
    }
    const report: DetectedCode[] = [];
    for (const [key, code] of inFrame) {
      const sighting = this.#seen.get(key);
      if (!sighting || isGone(sighting, now)) {
        this.#seen.set(key, { lastSeenAt: now, framesWithout: 0 });
        report.push(code);
        continue;
      }
      sighting.lastSeenAt = now;
      sighting.framesWithout = 0;
      if (sighting.declinedAt !== undefined && now - sighting.declinedAt >= DECLINED_CODE_PAUSE_MS) {
        sighting.declinedAt = undefined;
        report.push(code);
      }
    }
    return report;
  }

  /// The listener did not take `code` reported at `now`: offer it again while it stays in view.
  decline(code: DetectedCode, now: number): void {
    const sighting = this.#seen.get(keyOf(code));
    if (sighting) sighting.declinedAt = now;
  }

  /// Forgets every code: whatever is in view is new again (new formats, a restarted camera).
  reset(): void {
    this.#seen.clear();
  }
}

function isGone(sighting: Sighting, now: number): boolean {
  return now - sighting.lastSeenAt >= CODE_GONE_AFTER_MS && sighting.framesWithout >= MISSED_FRAMES_TO_GO;
}

function keyOf(code: DetectedCode): string {
  return `${code.format}\u0000${code.text}`;
}
