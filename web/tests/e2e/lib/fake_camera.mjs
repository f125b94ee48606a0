// Videos for Chromium's fake camera, made at test time with the fixture script (zint codes on a white
// 1280x720 page, blank stretches between them). Chromium loops the file.
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'fixtures', 'make_fake_camera.sh');

/// The four kinds of code the phone flow shows, with the exact text a reader gives back.
/// GS1 Data Matrix: AI 21 has a variable length, so a GS (U+001D) ends it before AI 93.
export const phoneCodes = [
  { item: 'qr:Привет, Quillpost! Код №7 — проверка', text: 'Привет, Quillpost! Код №7 — проверка' },
  { item: 'gs1datamatrix:[01]04607004652424[21]5abc[93]xyz', text: '0104607004652424215abc\u001d93xyz' },
  { item: 'ean13:460700465242', text: '4607004652424' },
  { item: 'code128:QP-128/test 42', text: 'QP-128/test 42' },
];

/// A QR code of a receiver's UID, as its UID screen shows it.
export function uidCode(uid) {
  return { item: `qr:${uid}`, text: uid };
}

/// Writes DIR/NAME.mjpeg: a blank `gap`, then each code for `hold` seconds with blank `gap`s between.
export function makeFakeCameraVideo(dir, name, codes, { hold = 2, gap = 1 } = {}) {
  const video = join(dir, `${name}.mjpeg`);
  const args = [script, '--hold', String(hold), '--gap', String(gap), video, ...codes.map((code) => code.item)];
  execFileSync('sh', args, { stdio: ['ignore', 'ignore', 'inherit'] });
  return video;
}
