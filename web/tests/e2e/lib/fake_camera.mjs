// Videos for Chromium's fake camera, made at test time: each code drawn by zint (the real encoder), centred
// on a white 1280x720 frame and held for a while, one after another. Chromium plays an MJPEG file at 30
// frames a second and starts again at its end.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const width = 1280;
const height = 720;
const framesPerSecond = 30;

/// The four kinds of code the phone flow shows, with the exact text a reader gives back.
/// GS1 Data Matrix: AI 21 has a variable length, so a GS (U+001D) ends it before AI 93.
export const phoneCodes = [
  {
    name: 'qr-cyrillic',
    zint: ['-b', '58', '--eci=26', '--scale=5', '-d', 'Привет, Quillpost! Код №7 — проверка'],
    text: 'Привет, Quillpost! Код №7 — проверка',
  },
  {
    name: 'gs1-datamatrix',
    zint: ['-b', '71', '--gs1', '--scale=8', '-d', '[01]04607004652424[21]5abc[93]xyz'],
    text: '0104607004652424215abc\u001d93xyz',
  },
  { name: 'ean13', zint: ['-b', '13', '--scale=3', '-d', '460700465242'], text: '4607004652424' },
  { name: 'code128', zint: ['-b', '20', '--scale=2', '-d', 'QP-128/test 42'], text: 'QP-128/test 42' },
];

/// A QR code of a receiver's UID, as its UID screen shows it.
export function uidCode(uid) {
  return { name: 'uid-qr', zint: ['-b', '58', '--scale=8', '-d', uid], text: uid };
}

/// A white frame: nothing for the camera to read.
export const blankFrame = { name: 'blank', zint: null, text: null };

/// Writes DIR/NAME.mjpeg showing each code for `seconds`; returns its path.
export function makeFakeCameraVideo(dir, name, codes, { seconds = 2 } = {}) {
  const frames = String(Math.round(seconds * framesPerSecond));
  const parts = codes.map((code, index) => {
    const part = join(dir, `${name}-${index}.mjpeg`);
    let input;
    let filter = 'format=yuvj420p';
    if (code.zint) {
      const image = join(dir, `${name}-${index}.png`);
      execFileSync('zint', ['--notext', '-o', image, ...code.zint], { stdio: 'pipe' });
      input = ['-loop', '1', '-i', image];
      // Larger codes are shrunk to fit with whole pixels kept sharp, then padded white to the frame.
      const fit = `scale='iw*min(1,min(${width - 80}/iw,${height - 80}/ih))':-1:flags=neighbor`;
      filter = `${fit},pad=${width}:${height}:(ow-iw)/2:(oh-ih)/2:color=white,${filter}`;
    } else {
      input = ['-f', 'lavfi', '-i', `color=white:s=${width}x${height}:r=${framesPerSecond}`];
    }
    const output = ['-vf', filter, '-frames:v', frames, '-q:v', '4', '-f', 'mjpeg', part];
    execFileSync('ffmpeg', ['-v', 'error', '-y', ...input, ...output], { stdio: 'pipe' });
    return readFileSync(part);
  });
  const video = join(dir, `${name}.mjpeg`);
  writeFileSync(video, Buffer.concat(parts));
  return video;
}
