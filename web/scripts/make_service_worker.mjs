// Writes the service worker into the build: the list of the shell's files (index.html under the scope's
// own address, the hashed assets, the manifest and the icons) and a version that changes with any of them.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const root = process.argv[2] ?? process.env.QUILLPOST_WEB_OUT ?? 'dist';
const template = readFileSync(new URL('./service_worker.template.js', import.meta.url), 'utf8');

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

// Compressed copies are the server's business; the worker itself is never part of its own cache.
const files = walk(root)
  .map((path) => relative(root, path).split(sep).join('/'))
  .filter((path) => !/\.(gz|br)$/.test(path) && path !== 'sw.js')
  .sort();
if (!files.includes('index.html')) throw new Error(`${root}/index.html is missing: run vite build first`);

const hash = createHash('sha256');
for (const file of files) hash.update(file).update('\0').update(readFileSync(join(root, file)));
const version = hash.digest('hex').slice(0, 16);

// The page is opened as /app/ (and /app/?to=...), so index.html is kept under the scope's address.
const shell = files.map((file) => (file === 'index.html' ? '' : file));
const worker = template
  .replace('__SHELL_VERSION__', JSON.stringify(version))
  .replace('__SHELL_FILES__', JSON.stringify(shell));
writeFileSync(join(root, 'sw.js'), worker);
console.log(`sw.js: ${shell.length} files, version ${version}`);
