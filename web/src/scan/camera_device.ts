/// The camera under the scanner: opening the rear camera, its zoom and its focus point, through the
/// browser's media API. Browsers differ in what a track offers, so every extra is looked up first.

/// Shown where the camera image would be, whatever kept the camera closed (the desktop's text).
export const CAMERA_UNAVAILABLE_TEXT =
  'Не удалось открыть камеру. Проверьте разрешение на её использование.';

/// The rear camera at about 1280x720: enough for small codes, and a frame still reads in tens of ms.
/// Laptops have only a front camera: `ideal` takes it rather than failing. Chrome lists a camera's zoom
/// only when it was asked for at opening (`zoom: true`); a camera without one opens all the same.
export async function openRearCamera(): Promise<MediaStream> {
  // Only a secure page (https or localhost) has a media API at all.
  if (!navigator.mediaDevices?.getUserMedia) {
    throw new DOMException('The camera needs a secure (https) page', 'NotSupportedError');
  }
  return navigator.mediaDevices.getUserMedia({
    audio: false,
    video: {
      facingMode: { ideal: 'environment' },
      width: { ideal: 1280 },
      height: { ideal: 720 },
      zoom: true,
    } as MediaTrackConstraints,
  });
}

export function closeStream(stream: MediaStream | undefined): void {
  for (const track of stream?.getTracks() ?? []) track.stop();
}

/// The platform's own description of a failure, for the `camera-error` event.
export function describeFailure(error: unknown): string {
  if (error instanceof Error) return error.message ? `${error.name}: ${error.message}` : error.name;
  return String(error);
}

// Members of the Image Capture extensions that TypeScript's DOM library does not list yet.
interface RangeCapability {
  min: number;
  max: number;
}
interface CameraCapabilities {
  zoom?: RangeCapability;
  focusMode?: string[];
}
interface CameraSettings {
  zoom?: number;
}

/// Zoom as a scale from 0 (widest) to 1 (the camera's longest), where the track has a zoom at all.
export class CameraZoom {
  readonly #track: MediaStreamTrack;
  readonly #range: RangeCapability;
  #scale: number;
  #applying = false;
  #wanted: number | undefined;

  /// The track's zoom, or undefined when it has none to offer.
  static of(track: MediaStreamTrack): CameraZoom | undefined {
    const capabilities = (track.getCapabilities?.() ?? {}) as CameraCapabilities;
    const range = capabilities.zoom;
    if (!range || !(range.max > range.min)) return undefined;
    return new CameraZoom(track, range);
  }

  private constructor(track: MediaStreamTrack, range: RangeCapability) {
    this.#track = track;
    this.#range = range;
    const zoom = (track.getSettings() as CameraSettings).zoom ?? range.min;
    this.#scale = clamp01((zoom - range.min) / (range.max - range.min));
  }

  get scale(): number {
    return this.#scale;
  }

  /// A slider sends values faster than a camera applies them: only the latest waiting one is applied.
  set scale(value: number) {
    this.#scale = clamp01(value);
    this.#wanted = this.#scale;
    if (!this.#applying) void this.#apply();
  }

  async #apply(): Promise<void> {
    this.#applying = true;
    while (this.#wanted !== undefined) {
      const scale = this.#wanted;
      this.#wanted = undefined;
      const zoom = this.#range.min + scale * (this.#range.max - this.#range.min);
      try {
        await this.#track.applyConstraints({ advanced: [{ zoom } as MediaTrackConstraintSet] });
      } catch {
        // A camera that refuses a zoom keeps its previous one; the slider stays usable.
      }
    }
    this.#applying = false;
  }
}

/// Asks the camera to focus at a point of the frame (0..1 both ways); false where it cannot.
export async function focusAt(track: MediaStreamTrack, x: number, y: number): Promise<boolean> {
  const supported = navigator.mediaDevices.getSupportedConstraints() as Record<string, boolean>;
  if (!supported.pointsOfInterest) return false;
  const capabilities = (track.getCapabilities?.() ?? {}) as CameraCapabilities;
  const modes = capabilities.focusMode ?? [];
  const constraint: Record<string, unknown> = { pointsOfInterest: [{ x: clamp01(x), y: clamp01(y) }] };
  if (modes.includes('continuous')) constraint.focusMode = 'continuous';
  else if (modes.includes('single-shot')) constraint.focusMode = 'single-shot';
  try {
    await track.applyConstraints({ advanced: [constraint as MediaTrackConstraintSet] });
    return true;
  } catch {
    return false;
  }
}

function clamp01(value: number): number {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}
