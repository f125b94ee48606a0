/// A page that shows the camera code scanner and keeps what it reports, for the scan bench and for a
/// look by hand (it lists every `code-detected` and `camera-error` event).
import { LitElement, css, html } from 'lit';
import { customElement, query, state } from 'lit/decorators.js';
import '../src/scan/camera_code_scanner.js';
import type { CameraCodeScanner } from '../src/scan/camera_code_scanner.js';
import { ALL_CODE_FORMATS } from '../src/scan/code_formats.js';
import { DecoderClient } from '../src/scan/decoder_client.js';
import { grabFrame, preferFrameGrab, type FrameGrab } from '../src/scan/frame_grab.js';

interface LoggedEvent {
  at: number;
  type: string;
  detail: unknown;
}

interface BenchGlobals {
  scanLog: LoggedEvent[];
  longTasks: number[];
  cspViolations: string[];
  scanner: () => CameraCodeScanner;
  /// Reads `count` frames of the page's video straight through a decoder of its own, looking harder or
  /// not, and returns per frame the Worker's milliseconds for pixels and reading, and the codes found.
  decodeFrames: (count: number, formats: string[], tryHarder: boolean) => Promise<number[][]>;
}

const bench = globalThis as unknown as BenchGlobals;
bench.scanLog = [];
bench.longTasks = [];
bench.cspViolations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  bench.cspViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
});
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) bench.longTasks.push(entry.duration);
}).observe({ type: 'longtask', buffered: true });

@customElement('qp-scan-bench')
export class ScanBench extends LitElement {
  @state() private lines: string[] = [];
  /// The camera alone in a plain video, nothing read: what the page costs without the scanner.
  @state() private baseline = new URLSearchParams(location.search).has('baseline');
  @query('qp-camera-scanner') private scanner!: CameraCodeScanner;

  static styles = css`
    qp-camera-scanner,
    video {
      width: min(100%, 520px);
      height: 400px;
      border-radius: 20px;
    }
    pre {
      white-space: pre-wrap;
    }
  `;

  connectedCallback(): void {
    super.connectedCallback();
    const params = new URLSearchParams(location.search);
    preferFrameGrab((params.get('grab') as FrameGrab | null) ?? 'videoframe');
    bench.scanner = () => this.scanner;
    bench.decodeFrames = (count, formats, tryHarder) => this.#decodeFrames(count, formats, tryHarder);
    this.updateComplete.then(() => {
      const formats = params.get('formats');
      if (formats) this.scanner.formats = formats.split(',');
    });
  }

  firstUpdated(): void {
    if (!this.baseline) return;
    void navigator.mediaDevices
      .getUserMedia({ video: { width: { ideal: 1280 }, height: { ideal: 720 } } })
      .then(async (stream) => {
        const video = this.shadowRoot!.querySelector('video')!;
        video.srcObject = stream;
        await video.play();
        this.setAttribute('baseline', 'running');
      });
  }

  render() {
    if (this.baseline) return html`<video muted playsinline></video>`;
    return html`<qp-camera-scanner
        aria-label="Камера"
        @code-detected=${this.#log}
        @camera-error=${this.#log}
      ></qp-camera-scanner>
      <pre>${this.lines.join('\n')}</pre>`;
  }

  #log(event: CustomEvent) {
    const entry = { at: performance.now(), type: event.type, detail: event.detail };
    bench.scanLog.push(entry);
    this.lines = [...this.lines, `${(entry.at / 1000).toFixed(2)} ${event.type} ${JSON.stringify(event.detail)}`];
  }

  async #decodeFrames(count: number, formats: string[], tryHarder: boolean): Promise<number[][]> {
    // The plain video of the baseline page, so the scanner's own reading does not compete.
    const video = (this.shadowRoot!.querySelector('video') ?? this.scanner.shadowRoot!.querySelector('video'))!;
    const decoder = new DecoderClient();
    const times: number[][] = [];
    try {
      for (let i = 0; i < count; i++) {
        const frame = await grabFrame(video);
        const decoded = await decoder.decode(frame, formats.length ? formats : [...ALL_CODE_FORMATS], tryHarder);
        times.push([decoded.pixelsMs, decoded.readMs, decoded.codes.length]);
      }
    } finally {
      decoder.terminate();
    }
    return times;
  }
}
