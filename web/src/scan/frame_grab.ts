/// Taking the current camera frame off the video for the Worker. A VideoFrame only wraps the frame the
/// video already holds, so the main thread does no pixel work; where the browser has no VideoFrame, an
/// ImageBitmap copy is made instead.
export type FrameGrab = 'videoframe' | 'bitmap';

let preferred: FrameGrab = 'videoframe';

/// Benches compare the two ways; the scanner uses VideoFrame wherever it exists.
export function preferFrameGrab(grab: FrameGrab): void {
  preferred = grab;
}

export async function grabFrame(video: HTMLVideoElement): Promise<ImageBitmap | VideoFrame> {
  if (preferred === 'videoframe' && typeof VideoFrame === 'function') {
    try {
      return new VideoFrame(video);
    } catch {
      // No frame to wrap (yet): the copy below says why, or succeeds.
    }
  }
  return createImageBitmap(video);
}
