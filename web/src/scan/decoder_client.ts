import type { DetectedCode } from './code_formats.js';
import type { DecodeReply, DecodeRequest } from './decoder_messages.js';

/// The codes of one frame and what reading it cost in the Worker.
export interface DecodedFrame {
  readonly codes: readonly DetectedCode[];
  readonly pixelsMs: number;
  readonly readMs: number;
}

interface Pending {
  resolve: (frame: DecodedFrame) => void;
  reject: (error: Error) => void;
}

/// The page's side of the decoder Worker: one request per frame, answered in turn.
export class DecoderClient {
  #worker: Worker;
  #pending = new Map<number, Pending>();
  #nextId = 1;
  #broken: Error | undefined;

  constructor() {
    this.#worker = new Worker(new URL('./decoder_worker.ts', import.meta.url), {
      type: 'module',
      name: 'qp-code-decoder',
    });
    this.#worker.onmessage = (event: MessageEvent<DecodeReply>) => this.#answer(event.data);
    // The Worker's script or its .wasm could not be loaded: nothing will ever be read.
    this.#worker.onerror = (event) => {
      event.preventDefault();
      this.#fail(new Error(event.message || 'the code decoder could not be started'));
    };
  }

  get isBroken(): boolean {
    return this.#broken !== undefined;
  }

  /// Reads the codes in `frame`, which is handed over to the Worker (the caller must not use it again).
  decode(
    frame: ImageBitmap | VideoFrame,
    formats: readonly string[],
    tryHarder?: boolean,
  ): Promise<DecodedFrame> {
    if (this.#broken) {
      frame.close();
      return Promise.reject(this.#broken);
    }
    const id = this.#nextId++;
    const request: DecodeRequest = { id, frame, formats: [...formats], tryHarder };
    return new Promise<DecodedFrame>((resolve, reject) => {
      this.#pending.set(id, { resolve, reject });
      this.#worker.postMessage(request, [frame]);
    });
  }

  terminate(): void {
    this.#worker.terminate();
    this.#fail(new Error('the code decoder was stopped'));
  }

  #answer(reply: DecodeReply): void {
    const pending = this.#pending.get(reply.id);
    if (!pending) return;
    this.#pending.delete(reply.id);
    if ('failure' in reply) pending.reject(new Error(reply.failure));
    else pending.resolve({ codes: reply.codes, pixelsMs: reply.pixelsMs, readMs: reply.readMs });
  }

  #fail(error: Error): void {
    this.#broken = error;
    const pending = [...this.#pending.values()];
    this.#pending.clear();
    for (const { reject } of pending) reject(error);
  }
}

let shared: DecoderClient | undefined;

/// The one decoder of the page, started on first use (its .wasm then compiles while the camera opens)
/// and kept, so reopening the camera page costs no second compilation. A broken one is replaced.
export function sharedDecoder(): DecoderClient {
  if (!shared || shared.isBroken) shared = new DecoderClient();
  return shared;
}
