// The camera code scanner in Debian's Chromium with a fake camera made from zint codes.
//
//   node bench/scan_bench.mjs [--seconds N] [--only check|bench] [--keep]
//
// check: every symbology shown once is reported once with the expected text, and no request leaves the
//        page's origin.
// bench: per 1280x720 frame, the time to take it off the video (main thread) and to read it in the
//        Worker (median, p95); frames read per second with a code in view; the main thread's longest
//        task and longest gap between animation frames while scanning; the reader looking harder
//        (tryHarder and tryInvert) or not.
// Node 18 is enough; the page is built with the project's Vite into a temporary folder and served here.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { cpus, loadavg, tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const webDir = fileURLToPath(new URL('..', import.meta.url));
const chromiumPath = process.env.CHROMIUM ?? '/usr/lib/chromium/chromium';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const seconds = Number(option('--seconds', '15'));
const only = option('--only', '');
const keep = args.includes('--keep');

// What a check video shows, and the text and format the scanner must report for it.
const checkItems = [
  ['qr:Привет, мир: 1', 'QRCode', 'Привет, мир: 1'],
  ['gs1datamatrix:[01]04601234567893[21]ABC123[91]XYZ', 'DataMatrix', '010460123456789321ABC123\u001d91XYZ'],
  ['datamatrix:Данные DM', 'DataMatrix', 'Данные DM'],
  ['ean13:460123456789', 'EAN13', '4601234567893'],
  ['ean8:4601234', 'EAN8', '46012340'],
  ['upca:01234567890', 'UPCA', '012345678905'],
  ['upce:0123456', 'UPCE', '01234565'],
  ['code39:CODE-39', 'Code39', 'CODE-39'],
  ['code93:CODE93', 'Code93', 'CODE93'],
  ['code128:Code128-x', 'Code128', 'Code128-x'],
  ['codabar:A12345B', 'Codabar', 'A12345B'],
  ['itf:12345678', 'ITF', '12345678'],
  ['pdf417:PDF417 текст', 'PDF417', 'PDF417 текст'],
  ['aztec:Aztec текст', 'Aztec', 'Aztec текст'],
];

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
};
// As strict as the relay's: nothing from anywhere but the page's origin, wasm compilation allowed.
const csp =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; worker-src 'self'; " +
  "connect-src 'self'; img-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'";

function run(command, commandArgs, options = {}) {
  return new Promise((resolveRun, reject) => {
    const child = spawn(command, commandArgs, { stdio: ['ignore', 'pipe', 'inherit'], ...options });
    let out = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.on('error', reject);
    child.on('exit', (code) =>
      code === 0 ? resolveRun(out) : reject(new Error(`${command} ${commandArgs.join(' ')}: exit ${code}`)),
    );
  });
}

function serve(root) {
  const served = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = normalize(join(root, path.endsWith('/') ? `${path}index.html` : path));
    served.push(path);
    if (path === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    let body;
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
      body = readFileSync(file);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'content-type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'content-security-policy': csp,
      'cache-control': 'no-store',
    });
    response.end(body);
  });
  return new Promise((resolveServe) =>
    server.listen(0, '127.0.0.1', () => resolveServe({ server, served, port: server.address().port })),
  );
}

async function openPage(video, url) {
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      '--no-sandbox',
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${video}`,
      '--autoplay-policy=no-user-gesture-required',
      // No name but the local server's resolves: nothing can leave the machine.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  const context = await browser.newContext({ viewport: { width: 600, height: 800 } });
  const requests = [];
  context.on('request', (request) => requests.push(request.url()));
  const page = await context.newPage();
  const consoleErrors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') consoleErrors.push(message.text());
  });
  page.on('pageerror', (error) => consoleErrors.push(String(error)));
  await page.goto(url);
  await page.waitForFunction(
    () => {
      const bench = document.querySelector('qp-scan-bench');
      if (bench?.getAttribute('baseline') === 'running') return true;
      return bench?.shadowRoot?.querySelector('qp-camera-scanner')?.getAttribute('state') === 'running';
    },
    null,
    { timeout: 20_000 },
  );
  return { browser, page, requests, consoleErrors };
}

const quantile = (values, q) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const ms = (value) => (Number.isFinite(value) ? value.toFixed(1) : '-');
const summary = (values) => `median ${ms(quantile(values, 0.5))} ms, p95 ${ms(quantile(values, 0.95))} ms`;

async function makeVideo(dir, name, options, items) {
  const file = join(dir, name);
  const timeline = await run(join(webDir, 'tests/fixtures/make_fake_camera.sh'), [...options, file, ...items]);
  return { file, timeline };
}

async function check(dir, origin) {
  const hold = 2;
  const gap = 1.5;
  const { file, timeline } = await makeVideo(dir, 'check.mjpeg', ['--hold', `${hold}`, '--gap', `${gap}`],
    checkItems.map(([item]) => item));
  const loopSeconds = gap + checkItems.length * (hold + gap);
  const { browser, page, requests, consoleErrors } = await openPage(file, `${origin}/scan_bench.html`);
  // Wherever the camera starts in the file, one full loop is inside two: wait for it, at most two loops.
  const [, lastFormat, lastText] = checkItems[checkItems.length - 1];
  await page
    .waitForFunction(
      ({ count, format, text }) => {
        const log = globalThis.scanLog;
        const last = log[log.length - 1]?.detail;
        return log.length >= count && last?.format === format && last?.text === text;
      },
      { count: checkItems.length, format: lastFormat, text: lastText },
      {
        timeout: (loopSeconds * 2 + 5) * 1000,
        polling: 500,
      },
    )
    .catch(() => {});
  const log = await page.evaluate(() => globalThis.scanLog);
  const violations = await page.evaluate(() => globalThis.cspViolations);
  await browser.close();

  const detected = log.filter((entry) => entry.type === 'code-detected').map((entry) => entry.detail);
  const failures = [];
  const expectedOrder = checkItems.map(([, format, text]) => `${format} ${JSON.stringify(text)}`);
  const seen = detected.map((code) => `${code.format} ${JSON.stringify(code.text)}`);
  // One full loop, wherever the camera started in it: the expected list must appear contiguously.
  const start = seen.indexOf(expectedOrder[0]);
  const loop = start >= 0 ? seen.slice(start, start + expectedOrder.length) : [];
  for (let i = 0; i < expectedOrder.length; i++) {
    if (loop[i] !== expectedOrder[i]) failures.push(`expected ${expectedOrder[i]}, got ${loop[i] ?? 'nothing'}`);
  }
  const errors = log.filter((entry) => entry.type === 'camera-error');
  if (errors.length) failures.push(`camera-error: ${JSON.stringify(errors)}`);
  const foreign = requests.filter((url) => !url.startsWith(origin));
  if (foreign.length) failures.push(`requests to other origins: ${foreign.join(', ')}`);
  if (!requests.some((url) => url.endsWith('.wasm'))) failures.push('the .wasm was not requested from the page origin');
  if (violations.length) failures.push(`CSP violations: ${violations.join(', ')}`);
  if (consoleErrors.length) failures.push(`console errors: ${consoleErrors.join(' | ')}`);

  console.log(`check: ${checkItems.length} codes shown in turn, ${detected.length} reports`);
  console.log(timeline.trim().split('\n').map((line) => `  ${line}`).join('\n'));
  const t0 = log[0]?.at ?? 0;
  console.log(`  reports (s after the first): ${log.map((entry, i) => `${((entry.at - t0) / 1000).toFixed(1)} ${seen[i] ?? entry.type}`).join(' | ')}`);
  console.log(`  requests: ${requests.length}, all from ${origin}: ${foreign.length === 0}`);
  if (failures.length) {
    console.log(`check FAILED:\n  ${failures.join('\n  ')}`);
    return false;
  }
  console.log('check passed: each code reported once per showing, with its text; no request left the origin');
  return true;
}

async function measure(video, origin, label, query = '') {
  const { browser, page, consoleErrors } = await openPage(video, `${origin}/scan_bench.html${query}`);
  await page.waitForTimeout(2000);
  const result = await page.evaluate(async (duration) => {
    const stats = globalThis.scanner()?.stats ?? { framesRead: 0, framesWithCodes: 0, grabMs: [], pixelsMs: [], readMs: [] };
    const before = { frames: stats.framesRead, withCodes: stats.framesWithCodes, kept: stats.readMs.length };
    const longTasksBefore = globalThis.longTasks.length;
    let longestGap = 0;
    let last = performance.now();
    let stop = false;
    const frameGaps = new Promise((done) => {
      const tick = (now) => {
        longestGap = Math.max(longestGap, now - last);
        last = now;
        if (stop) done();
        else requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    const started = performance.now();
    await new Promise((wait) => setTimeout(wait, duration * 1000));
    const elapsed = (performance.now() - started) / 1000;
    stop = true;
    await frameGaps;
    const taken = stats.framesRead - before.frames;
    const keptNew = Math.min(taken, stats.readMs.length);
    const slice = (list) => list.slice(list.length - keptNew);
    return {
      fps: taken / elapsed,
      withCodes: stats.framesWithCodes - before.withCodes,
      taken,
      grabMs: slice(stats.grabMs),
      pixelsMs: slice(stats.pixelsMs),
      readMs: slice(stats.readMs),
      longTasks: globalThis.longTasks.slice(longTasksBefore),
      longestGap,
    };
  }, seconds);
  await browser.close();
  const workerMs = result.readMs.map((read, i) => read + result.pixelsMs[i]);
  console.log(`${label}:`);
  if (result.taken > 0) {
  console.log(`  frames read: ${result.fps.toFixed(1)} per second (${result.taken}, ${result.withCodes} with a code)`);
  console.log(`  in the Worker per frame: ${summary(workerMs)} (pixels ${summary(result.pixelsMs)}; reading ${summary(result.readMs)})`);
  console.log(`  off the video on the main thread: ${summary(result.grabMs)}`);
  }
  const longest = result.longTasks.length ? `${ms(Math.max(...result.longTasks))} ms (${result.longTasks.length} over 50 ms)` : 'none over 50 ms';
  console.log(`  main thread: longest task ${longest}; longest gap between animation frames ${ms(result.longestGap)} ms`);
  if (consoleErrors.length) console.log(`  console errors: ${consoleErrors.join(' | ')}`);
}

async function tryHarder(video, origin, label, formats) {
  const { browser, page } = await openPage(video, `${origin}/scan_bench.html?baseline=1`);
  await page.waitForTimeout(1500);
  const frames = 60;
  const line = [];
  for (const harder of [false, true]) {
    const times = await page.evaluate(
      ({ count, list, harder: h }) => globalThis.decodeFrames(count, list, h),
      { count: frames, list: formats, harder },
    );
    const total = times.map(([pixels, read]) => pixels + read);
    const found = times.filter(([, , codes]) => codes > 0).length;
    line.push(`tryHarder and tryInvert ${harder}: ${summary(total)}, code found in ${found}/${frames}`);
  }
  await browser.close();
  console.log(`${label}:\n  ${line.join('\n  ')}`);
}

const dir = mkdtempSync(join(tmpdir(), 'scan-bench-'));
let server;
let ok = true;
try {
  const site = join(dir, 'site');
  await run(join(webDir, 'node_modules/.bin/vite'), ['build', '--config', 'bench/vite.bench.config.ts'], {
    cwd: webDir,
    env: { ...process.env, SCAN_BENCH_OUT: site },
  });
  const served = await serve(resolve(site));
  server = served.server;
  const origin = `http://127.0.0.1:${served.port}`;
  console.log(`Chromium ${chromiumPath}, fake camera 1280x720 at 30 frames per second (MJPEG)`);
  // Other work on the machine slows the fake camera and the reader alike: the figures carry the load.
  console.log(`${cpus().length} cores, load average ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);

  if (only !== 'bench') ok = await check(dir, origin);
  if (only !== 'check') {
    const qr = await makeVideo(dir, 'qr.mjpeg', ['--gap', '0', '--hold', '10'], ['qr:https://example.org/товар/12345?партия=7']);
    const dm = await makeVideo(dir, 'dm.mjpeg', ['--gap', '0', '--hold', '10', '--size', '200'], [
      'gs1datamatrix:[01]04601234567893[21]5Sk,Kq)[91]EE06[92]dGVzdGluZ3Rlc3Rpbmd0ZXN0aW5ndGVzdGluZ3Rlc3Rpbmd0ZXN0aW5n',
    ]);
    const ean = await makeVideo(dir, 'ean.mjpeg', ['--gap', '0', '--hold', '10'], ['ean13:460123456789']);
    const blank = await makeVideo(dir, 'blank.mjpeg', ['--gap', '0'], ['blank:10']);
    await measure(qr.file, origin, 'camera alone in a plain video, nothing read (baseline)', '?baseline=1');
    await measure(qr.file, origin, 'QR code in view, all 13 formats');
    await measure(qr.file, origin, 'QR code in view, all 13 formats, frames copied as ImageBitmap', '?grab=bitmap');
    await measure(ean.file, origin, 'EAN-13 in view, all 13 formats');
    await measure(dm.file, origin, 'GS1 Data Matrix in view, all 13 formats');
    await measure(dm.file, origin, 'GS1 Data Matrix in view, Data Matrix only', '?formats=DataMatrix');
    await measure(blank.file, origin, 'nothing in view, all 13 formats');
    await tryHarder(qr.file, origin, 'reader switch, QR code in view, all formats', []);
    await tryHarder(dm.file, origin, 'reader switch, GS1 Data Matrix in view, all formats', []);
    await tryHarder(dm.file, origin, 'reader switch, GS1 Data Matrix in view, Data Matrix only', ['DataMatrix']);
    await tryHarder(blank.file, origin, 'reader switch, nothing in view, all formats', []);
  }
  console.log(`load average at the end ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  server?.close();
  if (keep) console.log(`kept ${dir}`);
  else rmSync(dir, { recursive: true, force: true });
}
process.exit(ok ? 0 : 1);
