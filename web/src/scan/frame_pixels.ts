/// A camera frame's pixels as the reader takes them (RGBA ImageData), got as cheaply as the frame allows:
/// a YUV VideoFrame gives its luma plane with one copy, anything else is drawn on a canvas and read back.

const lumaFirstFormats = new Set(['I420', 'I420A', 'I422', 'I444', 'NV12']);

let canvas: OffscreenCanvas | undefined;
let context: OffscreenCanvasRenderingContext2D | undefined;

export async function pixelsOf(frame: ImageBitmap | VideoFrame): Promise<ImageData> {
  if (typeof VideoFrame !== 'undefined' && frame instanceof VideoFrame && frame.format && lumaFirstFormats.has(frame.format)) {
    return lumaPixels(frame);
  }
  return drawnPixels(frame);
}

async function lumaPixels(frame: VideoFrame): Promise<ImageData> {
  const rect = frame.visibleRect ?? { x: 0, y: 0, width: frame.codedWidth, height: frame.codedHeight };
  const width = rect.width;
  const height = rect.height;
  // Only the luma plane is wanted, but copyTo takes every plane; the whole frame is about 1.4 MB.
  const buffer = new Uint8Array(frame.allocationSize({ rect }));
  const layout = await frame.copyTo(buffer, { rect });
  const { offset, stride } = layout[0]!;
  const rgba = new ImageData(width, height);
  const out = new Uint32Array(rgba.data.buffer);
  // Grey pixels: the reader weighs R, G and B back into the same luma. Little-endian: 0xAABBGGRR.
  for (let y = 0; y < height; y++) {
    const row = offset + y * stride;
    const outRow = y * width;
    for (let x = 0; x < width; x++) {
      const luma = buffer[row + x]!;
      out[outRow + x] = 0xff000000 | (luma << 16) | (luma << 8) | luma;
    }
  }
  return rgba;
}

function drawnPixels(frame: ImageBitmap | VideoFrame): ImageData {
  const width = frame instanceof ImageBitmap ? frame.width : frame.displayWidth;
  const height = frame instanceof ImageBitmap ? frame.height : frame.displayHeight;
  if (!canvas || !context || canvas.width !== width || canvas.height !== height) {
    canvas = new OffscreenCanvas(width, height);
    // Read back every frame: keep the canvas in memory rather than on the GPU.
    context = canvas.getContext('2d', { willReadFrequently: true }) ?? undefined;
    if (!context) throw new Error('OffscreenCanvas 2d context unavailable');
  }
  context.drawImage(frame, 0, 0);
  return context.getImageData(0, 0, width, height);
}
