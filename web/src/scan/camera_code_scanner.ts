import '@material/web/progress/circular-progress.js';
import { LitElement, css, html, nothing, svg } from 'lit';
import { customElement, property, query, state } from 'lit/decorators.js';
import {
  CAMERA_UNAVAILABLE_TEXT,
  CameraZoom,
  closeStream,
  describeFailure,
  focusAt,
  openRearCamera,
} from './camera_device.js';
import { ALL_CODE_FORMATS, effectiveFormats, type DetectedCode } from './code_formats.js';
import { sharedDecoder, type DecoderClient } from './decoder_client.js';
import { DetectionMemory } from './detection_memory.js';
import { grabFrame } from './frame_grab.js';
import { ScanStats } from './scan_stats.js';
import { ScreenWakeLock } from './screen_wake_lock.js';

export type CodeDetectedEvent = CustomEvent<DetectedCode>;
export type CameraErrorEvent = CustomEvent<{ message: string; cause: string }>;

/// stopped: no camera (inactive, hidden, or not yet started); starting: waiting for the camera;
/// running: frames are read; failed: the camera could not be opened or was lost.
export type ScannerState = 'stopped' | 'starting' | 'running' | 'failed';

declare global {
  interface HTMLElementTagNameMap {
    'qp-camera-scanner': CameraCodeScanner;
  }
  interface HTMLElementEventMap {
    'code-detected': CodeDetectedEvent;
    'camera-error': CameraErrorEvent;
  }
}

/// The camera code scanner: the rear camera's live image, read for codes in a Worker.
///
/// - `formats`: zxing-wasm format names to read (every supported one by default).
/// - `active`: the camera runs only while this is true, the element is in the page and the page is
///   visible; it stops while `document.hidden` and starts again when the page is shown.
/// - `tap-to-focus`: a tap on the image asks the camera to focus there (where the browser can).
/// - `code-detected` (bubbles, cancelable): `{ text, format }`, once for each code while it stays in view,
///   in the reader's order when a frame holds several. A listener that cannot take the code now (busy
///   with another) calls `preventDefault()`, and the code is offered again while it stays in view.
///   A new `formats` list, or a restarted camera, makes every code in view new again.
/// - `camera-error` (bubbles): `{ message, cause }` when the camera cannot be opened or is lost; the
///   element then shows `message` in place of the image.
/// - The `state` attribute mirrors `scannerState` for styling and tests.
@customElement('qp-camera-scanner')
export class CameraCodeScanner extends LitElement {
  @property({ attribute: false }) formats: string[] = [...ALL_CODE_FORMATS];
  @property({ type: Boolean }) active = true;
  @property({ type: Boolean, attribute: 'tap-to-focus' }) tapToFocus = false;

  @state() private scannerStateValue: ScannerState = 'stopped';
  @state() private zoomScale: number | undefined;

  @query('video') private video!: HTMLVideoElement;

  /// What reading frames has cost (for the benches).
  readonly stats = new ScanStats();

  #run = 0;
  #stream: MediaStream | undefined;
  #zoom: CameraZoom | undefined;
  #memory = new DetectionMemory();
  #readFormats: string[] = effectiveFormats(ALL_CODE_FORMATS);
  #formatsVersion = 0;
  #wakeLock = new ScreenWakeLock();
  #onVisibility = () => this.#sync();

  static styles = css`
    :host {
      display: block;
      position: relative;
      overflow: hidden;
      background: #000;
      min-height: 160px;
    }
    .image,
    video {
      position: absolute;
      inset: 0;
      width: 100%;
      height: 100%;
      object-fit: cover;
      display: block;
    }
    .cover {
      position: absolute;
      inset: 0;
      display: flex;
      align-items: center;
      justify-content: center;
    }
    .starting {
      background: #000;
      --md-circular-progress-active-indicator-color: #fff;
    }
    .unavailable {
      padding: 24px;
      text-align: center;
      background: var(--md-sys-color-error-container, #f9dedc);
      color: var(--md-sys-color-on-error-container, #410e0b);
      font: var(--md-sys-typescale-body-large-font, 400 1rem/1.5 Roboto, sans-serif);
    }
    .zoom {
      position: absolute;
      left: 16px;
      right: 16px;
      bottom: 10px;
      height: 48px;
      padding: 0 12px;
      display: flex;
      align-items: center;
      gap: 4px;
      border-radius: 24px;
      background: rgb(0 0 0 / 55%);
    }
    .zoom svg {
      flex: none;
      width: 24px;
      height: 24px;
      stroke: #fff;
      fill: none;
    }
    /* A native range: md-slider writes a style attribute on first render, which the page's CSP refuses. */
    input {
      flex: 1;
      min-width: 0;
      height: 48px;
      margin: 0;
      background: transparent;
      accent-color: #fff;
      cursor: pointer;
    }
  `;

  constructor() {
    super();
    // The host is labelled by its aria-label attribute; it groups the image and the zoom slider.
    const internals = this.attachInternals?.();
    if (internals) internals.role = 'group';
  }

  get scannerState(): ScannerState {
    return this.scannerStateValue;
  }

  connectedCallback(): void {
    super.connectedCallback();
    document.addEventListener('visibilitychange', this.#onVisibility);
    this.#sync();
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    document.removeEventListener('visibilitychange', this.#onVisibility);
    this.#stop();
  }

  protected willUpdate(changed: Map<PropertyKey, unknown>): void {
    if (changed.has('formats')) {
      const next = effectiveFormats(this.formats);
      if (next.join() !== this.#readFormats.join()) {
        this.#readFormats = next;
        this.#formatsVersion += 1;
        this.#memory.reset();
      }
    }
  }

  protected updated(changed: Map<PropertyKey, unknown>): void {
    if (changed.has('active')) this.#sync();
    if (changed.has('scannerStateValue')) this.setAttribute('state', this.scannerStateValue);
  }

  render() {
    const running = this.scannerStateValue === 'running';
    const label = this.tapToFocus
      ? 'Изображение с камеры, нажмите для фокусировки'
      : 'Изображение с камеры';
    return html`<div class="image" role="img" aria-label=${label} @click=${this.#onTap}>
        <video muted .muted=${true} playsinline disablepictureinpicture></video>
      </div>
      ${this.scannerStateValue === 'starting'
        ? html`<div class="cover starting"><md-circular-progress indeterminate aria-label="Камера запускается"></md-circular-progress></div>`
        : nothing}
      ${this.scannerStateValue === 'failed'
        ? html`<div class="cover unavailable" role="alert">${CAMERA_UNAVAILABLE_TEXT}</div>`
        : nothing}
      ${running && this.zoomScale !== undefined
        ? html`<div class="zoom">
            ${zoomIcon(false)}
            <input
              type="range"
              aria-label="Масштаб камеры"
              min="0"
              max="1"
              step="any"
              .value=${String(this.zoomScale)}
              @input=${this.#onZoom}
            />
            ${zoomIcon(true)}
          </div>`
        : nothing}`;
  }

  /// Runs the camera exactly while it is wanted.
  #sync(): void {
    const wanted = this.isConnected && this.active && !document.hidden;
    const off = this.scannerStateValue === 'stopped';
    if (wanted && off) void this.#start();
    else if (!wanted && !off) this.#stop();
  }

  async #start(): Promise<void> {
    const run = ++this.#run;
    this.scannerStateValue = 'starting';
    // The Worker compiles its .wasm while the camera opens.
    const decoder = sharedDecoder();
    let stream: MediaStream;
    try {
      stream = await openRearCamera();
    } catch (error) {
      if (run === this.#run) this.#fail(error);
      return;
    }
    if (run !== this.#run) {
      closeStream(stream);
      return;
    }
    this.#stream = stream;
    await this.updateComplete;
    const video = this.video;
    video.srcObject = stream;
    try {
      await video.play();
    } catch (error) {
      if (run === this.#run) this.#fail(error);
      return;
    }
    if (run !== this.#run) return;
    const track = stream.getVideoTracks()[0];
    track?.addEventListener('ended', () => {
      if (run === this.#run) this.#fail(new DOMException('The camera was disconnected', 'NotReadableError'));
    });
    this.#zoom = track ? CameraZoom.of(track) : undefined;
    this.zoomScale = this.#zoom?.scale;
    this.#wakeLock.acquire();
    this.scannerStateValue = 'running';
    void this.#readFrames(run, video, decoder);
  }

  #stop(): void {
    this.#run += 1;
    this.#release();
    this.scannerStateValue = 'stopped';
  }

  #fail(error: unknown): void {
    this.#run += 1;
    this.#release();
    this.scannerStateValue = 'failed';
    const detail = { message: CAMERA_UNAVAILABLE_TEXT, cause: describeFailure(error) };
    this.dispatchEvent(new CustomEvent('camera-error', { detail, bubbles: true, composed: true }));
  }

  #release(): void {
    closeStream(this.#stream);
    this.#stream = undefined;
    if (this.video) this.video.srcObject = null;
    this.#zoom = undefined;
    this.zoomScale = undefined;
    this.#wakeLock.release();
    this.#memory.reset();
  }

  /// One frame at a time: the next is taken only when the Worker has answered, so nothing queues up.
  async #readFrames(run: number, video: HTMLVideoElement, decoder: DecoderClient): Promise<void> {
    while (run === this.#run) {
      await nextVideoFrame(video);
      if (run !== this.#run) return;
      if (video.readyState < HTMLMediaElement.HAVE_CURRENT_DATA || video.videoWidth === 0) continue;
      const grabbedAt = performance.now();
      let frame: ImageBitmap | VideoFrame;
      try {
        frame = await grabFrame(video);
      } catch {
        continue;
      }
      const grabMs = performance.now() - grabbedAt;
      if (run !== this.#run) {
        frame.close();
        return;
      }
      const formatsVersion = this.#formatsVersion;
      try {
        const decoded = await decoder.decode(frame, this.#readFormats);
        this.stats.record(grabMs, decoded.pixelsMs, decoded.readMs, decoded.codes.length);
        // Codes read with formats no longer asked for are not reported.
        if (run !== this.#run || formatsVersion !== this.#formatsVersion) continue;
        this.#report(decoded.codes, grabbedAt);
      } catch (error) {
        if (run !== this.#run) return;
        if (decoder.isBroken) {
          this.#fail(error);
          return;
        }
        // One frame the reader could not take; the next one may do.
      }
    }
  }

  #report(codes: readonly DetectedCode[], seenAt: number): void {
    for (const code of this.#memory.next(codes, seenAt)) {
      const event = new CustomEvent('code-detected', {
        detail: { text: code.text, format: code.format },
        bubbles: true,
        composed: true,
        cancelable: true,
      });
      if (!this.dispatchEvent(event)) this.#memory.decline(code, seenAt);
    }
  }

  #onZoom(event: Event): void {
    const value = (event.target as HTMLInputElement).value;
    if (!this.#zoom) return;
    this.#zoom.scale = Number(value);
    this.zoomScale = this.#zoom.scale;
  }

  #onTap(event: MouseEvent): void {
    const track = this.#stream?.getVideoTracks()[0];
    if (!this.tapToFocus || !track || this.scannerStateValue !== 'running') return;
    const point = framePoint(this.video, event);
    if (point) void focusAt(track, point.x, point.y);
  }
}

/// Resolves when the video has a new frame (where the browser can tell), else after a short wait.
function nextVideoFrame(video: HTMLVideoElement): Promise<void> {
  if ('requestVideoFrameCallback' in video) {
    return new Promise((resolve) => video.requestVideoFrameCallback(() => resolve()));
  }
  return new Promise((resolve) => setTimeout(resolve, 33));
}

/// Where a tap falls in the camera frame (0..1 both ways), given that the image covers the element and
/// is cut at two edges.
function framePoint(video: HTMLVideoElement, event: MouseEvent): { x: number; y: number } | undefined {
  const box = video.getBoundingClientRect();
  const { videoWidth, videoHeight } = video;
  if (!videoWidth || !videoHeight || !box.width || !box.height) return undefined;
  const scale = Math.max(box.width / videoWidth, box.height / videoHeight);
  const shownWidth = videoWidth * scale;
  const shownHeight = videoHeight * scale;
  const x = (event.clientX - box.left + (shownWidth - box.width) / 2) / shownWidth;
  const y = (event.clientY - box.top + (shownHeight - box.height) / 2) / shownHeight;
  return { x, y };
}

function zoomIcon(zoomIn: boolean) {
  return html`<svg viewBox="0 0 24 24" aria-hidden="true" stroke-width="2" stroke-linecap="round">
    ${svg`<circle cx="10" cy="10" r="6"></circle><path d="M14.5 14.5 20 20M7.5 10h5"></path>`}
    ${zoomIn ? svg`<path d="M10 7.5v5"></path>` : nothing}
  </svg>`;
}
