import type { DetectedCode } from './code_formats.js';

/// A frame for the decoder Worker; the frame is transferred, and the Worker closes it.
export interface DecodeRequest {
  readonly id: number;
  readonly frame: ImageBitmap | VideoFrame;
  readonly formats: readonly string[];
  /// Overrides the reader's choice of looking harder (benches compare both).
  readonly tryHarder?: boolean;
}

/// The Worker's answer to one request: the codes found, or why the frame could not be read.
export type DecodeReply =
  | {
      readonly id: number;
      readonly codes: readonly DetectedCode[];
      /// Milliseconds spent on the frame in the Worker: getting its pixels, then reading them.
      readonly pixelsMs: number;
      readonly readMs: number;
    }
  | { readonly id: number; readonly failure: string };
