// Renders the PNG icons of the install manifest from public/icon.svg into the build (rsvg-convert, from
// Debian's librsvg2-bin), since browsers want raster icons of fixed sizes to offer installing the form.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const root = process.argv[2] ?? process.env.QUILLPOST_WEB_OUT ?? 'dist';
const source = new URL('../public/icon.svg', import.meta.url).pathname;

for (const size of [192, 512]) {
  const out = join(root, `icon-${size}.png`);
  try {
    execFileSync('rsvg-convert', ['--width', String(size), '--height', String(size), '--output', out, source], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  } catch (error) {
    throw new Error(`rsvg-convert could not render ${out} (is librsvg2-bin installed?): ${error.message}`);
  }
}
