/// The code decoder: reads the codes in one camera frame at a time, off the page's main thread.
import { prepareZXingModule, readBarcodes, type ReaderOptions } from 'zxing-wasm/reader';
import wasmUrl from 'zxing-wasm/reader/zxing_reader.wasm?url';
import { normalizedCode, readsHarder } from './code_formats.js';
import { pixelsOf } from './frame_pixels.js';
import type { DecodeReply, DecodeRequest } from './decoder_messages.js';

declare const self: DedicatedWorkerGlobalScope;

// The reader would fetch its .wasm from a public CDN; ours comes from the page's own origin (hashed name).
const ready = prepareZXingModule({
  overrides: {
    locateFile: (path: string, prefix: string) =>
      path.endsWith('.wasm') ? new URL(wasmUrl, self.location.href).href : prefix + path,
  },
  fireImmediately: true,
});

function optionsFor(formats: readonly string[], tryHarder: boolean): ReaderOptions {
  return {
    formats: [...formats] as ReaderOptions['formats'],
    // GS1 codes keep their GS separators, as a hardware scanner sends them.
    textMode: 'Plain',
    // Looking harder, and for light-on-dark codes too, costs about twice the time of a frame; it is
    // kept for the Data Matrix mode, which is for codes on other screens (as the desktop does).
    tryHarder,
    tryInvert: tryHarder,
    tryRotate: true,
    maxNumberOfSymbols: 4,
  };
}

async function decode(request: DecodeRequest): Promise<DecodeReply> {
  const { id, frame, formats } = request;
  const tryHarder = request.tryHarder ?? readsHarder(formats);
  try {
    await ready;
    const start = performance.now();
    const pixels = await pixelsOf(frame);
    frame.close();
    const read = performance.now();
    const results = await readBarcodes(pixels, optionsFor(formats, tryHarder));
    const codes = results
      .filter((result) => result.isValid)
      .map((result) => normalizedCode(result, formats));
    return { id, codes, pixelsMs: read - start, readMs: performance.now() - read };
  } catch (error) {
    frame.close();
    return { id, failure: error instanceof Error ? `${error.name}: ${error.message}` : String(error) };
  }
}

self.onmessage = (event: MessageEvent<DecodeRequest>) => {
  void decode(event.data).then((reply) => self.postMessage(reply));
};
