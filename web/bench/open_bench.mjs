// Opening the web form on a phone from a receiver's pairing link (/app/?to=UID), against a real relay over
// TLS, in Debian's Chromium as a 360x740 touch screen with a fake camera:
//
//   node bench/open_bench.mjs [--rounds N] [--relay PATH] [--web-root DIR] [--top K] [--keep]
//
// bytes: what the first open downloads, as the wire carries it (compressed bodies plus headers), the
//        page's own requests and the service worker's precaching alike, until the worker is activated and
//        the network has been idle a while; then the same for a second open with the worker in control.
//        The relay's WebSocket is left out (a few frames), and so is the download of sw.js itself (about
//        1 KiB), which no target reports: the worker's own request for it shows only headers.
// times: navigation start of the pairing link -> the tap on "Сканировать камерой" (tapped as soon as it
//        can be, so the bench's own reaction is in it) -> the camera page's scanner showing frames
//        (qp-camera-scanner state="running"); cold (a new browser and profile, empty cache) and warm (a
//        second open in the same profile, the service worker in control), alternated, the median of N.
// Without --web-root the form is built into a temporary folder first (npm run build).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { button } from '../tests/e2e/lib/app.mjs';
import { chromiumPath, launchBrowser, newAppContext, phone } from '../tests/e2e/lib/browser.mjs';
import { makeFakeCameraVideo } from '../tests/e2e/lib/fake_camera.mjs';
import { Guard } from '../tests/e2e/lib/guard.mjs';
import { RawClient } from '../tests/e2e/lib/raw_client.mjs';
import { Relay, checkRelayBinary, writePolicy } from '../tests/e2e/lib/relay.mjs';
import { makeCertificates, makeTrustingHome } from '../tests/e2e/lib/trust.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const repoRoot = resolve(webDir, '..');
const defaultRelay = [join(repoRoot, 'build-relay-web', 'quill_relay'), join(repoRoot, 'build', 'relay', 'quill_relay')]
  .find((path) => existsSync(path));

const { values: options } = parseArgs({
  options: {
    rounds: { type: 'string', default: '5' },
    relay: { type: 'string', default: defaultRelay },
    'web-root': { type: 'string' },
    top: { type: 'string', default: '8' },
    keep: { type: 'boolean', default: false },
  },
});
const rounds = Number(options.rounds);
const top = Number(options.top);
if (!Number.isInteger(rounds) || rounds < 1) throw new Error('--rounds takes a whole number from 1');
if (!options.relay) throw new Error('no relay binary found: give --relay PATH');

const cameraButton = 'Сканировать камерой';
const quietMs = 1500;
const waitMs = 60_000;

function appVersion() {
  const cmake = readFileSync(join(repoRoot, 'cmake', 'quillpost_version.cmake'), 'utf8');
  return /set\(QUILLPOST_VERSION\s+([0-9.]+)\)/.exec(cmake)[1];
}

/// Runs in every page before its own scripts: when the finger came down, and each state the camera
/// scanner took, on the page's clock (0 is the navigation's start).
function installProbe() {
  const probe = { pressAt: undefined, states: [] };
  globalThis.openBench = probe;
  for (const type of ['pointerdown', 'touchstart', 'mousedown', 'click']) {
    addEventListener(type, (event) => (probe.pressAt = Math.min(probe.pressAt ?? Infinity, event.timeStamp)), true);
  }
  // The scanner reflects its state with setAttribute; seeing the call itself needs no polling.
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (name === 'state' && this.localName === 'qp-camera-scanner') {
      probe.states.push([String(value), performance.now()]);
    }
    return setAttribute.call(this, name, value);
  };
}

/// Every HTTP request of a context, pages and service worker alike, with its bytes on the wire once done.
function recordTraffic(context) {
  const traffic = { inFlight: 0, lastChange: Date.now(), done: [], pending: [] };
  const changed = (delta) => {
    traffic.inFlight += delta;
    traffic.lastChange = Date.now();
  };
  context.on('request', () => changed(1));
  context.on('requestfailed', (request) => {
    changed(-1);
    traffic.done.push({ url: request.url(), failed: request.failure()?.errorText ?? 'failed', by: by(request) });
  });
  context.on('requestfinished', (request) => {
    changed(-1);
    const details = async () => {
      const response = await request.response();
      const sizes = await request.sizes();
      return {
        url: request.url(),
        by: by(request),
        status: response?.status(),
        encoding: (await response?.headerValue('content-encoding')) ?? '',
        // Answered by the service worker: its own fetch (counted there) or its cache, not the wire.
        viaWorker: response?.fromServiceWorker() ?? false,
        body: sizes.responseBodySize,
        headers: sizes.responseHeadersSize,
      };
    };
    // A page or worker closed meanwhile takes its request's details with it.
    const failed = (error) => ({ url: request.url(), by: by(request), failed: `no details: ${error.message}` });
    traffic.pending.push(
      details().then(
        (item) => traffic.done.push(item),
        (error) => traffic.done.push(failed(error)),
      ),
    );
  });
  return traffic;
}

const by = (request) => (request.serviceWorker() ? 'worker' : 'page');

/// Until this page's service worker is activated and no request has been in flight for a while.
async function waitForWorkerAndQuiet(page, traffic) {
  await page.waitForFunction(
    async () => (await navigator.serviceWorker.getRegistration())?.active?.state === 'activated',
    null,
    { timeout: waitMs, polling: 100 },
  );
  const deadline = Date.now() + waitMs;
  while (traffic.inFlight > 0 || Date.now() - traffic.lastChange < quietMs) {
    if (Date.now() > deadline) throw new Error(`the network did not settle (${traffic.inFlight} in flight)`);
    await new Promise((wait) => setTimeout(wait, 100));
  }
  await Promise.all(traffic.pending);
}

async function newPhoneContext(browser, guard) {
  const context = await newAppContext(browser, guard, { device: phone });
  await context.addInitScript(installProbe);
  return context;
}

/// One open of the pairing link without touching anything: what it downloaded.
async function openAndCount(context, link, traffic) {
  const from = traffic.done.length;
  const page = await context.newPage();
  await page.goto(link);
  await button(page, cameraButton).waitFor({ timeout: waitMs });
  await waitForWorkerAndQuiet(page, traffic);
  const controlled = await page.evaluate(() => navigator.serviceWorker.controller !== null);
  await page.close();
  return { items: traffic.done.slice(from), controlled };
}

/// One open of the pairing link, straight on to the camera: the page's own clock at each step.
async function openToCamera(context, link, traffic) {
  const page = await context.newPage();
  await page.goto(link, { waitUntil: 'commit' });
  await button(page, cameraButton).tap({ timeout: waitMs });
  await page.waitForFunction(
    () => globalThis.openBench.states.some(([state]) => state === 'running' || state === 'failed'),
    null,
    { timeout: waitMs, polling: 50 },
  );
  const { pressAt, states, controlled } = await page.evaluate(() => ({
    ...globalThis.openBench,
    controlled: navigator.serviceWorker.controller !== null,
  }));
  const failed = states.find(([state]) => state === 'failed');
  if (failed) throw new Error('the camera failed to start');
  const runningAt = states.find(([state]) => state === 'running')[1];
  // A cold page leaves its service worker activated for the warm one; it is not timed.
  await waitForWorkerAndQuiet(page, traffic);
  await page.close();
  return { toTap: pressAt, tapToRunning: runningAt - pressAt, toRunning: runningAt, controlled };
}

/// Progress on standard error, so a slow machine shows where it is.
let lastStep = 'starting';
const step = (text) => {
  lastStep = text;
  process.stderr.write(`# ${text}\n`);
};
// Every wait has its own limit; this one only keeps a wedged browser from holding the run forever.
setTimeout(() => {
  process.stderr.write(`# gave up, still at: ${lastStep}\n`);
  relay?.killNow();
  process.exit(2);
}, (5 + 2 * rounds) * 60_000).unref();

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const pad = (value, width) => String(value).padStart(width);

// Playwright's sizes come from CDP's encodedDataLength (the bytes received, headers included): the body
// is that less the headers, so an answer from the browser's own cache has 0 on the wire and a body below 0.
function printBytes(title, items, origin) {
  const failed = items.filter((item) => item.failed);
  const answered = items.filter((item) => !item.failed && !item.viaWorker);
  const wire = answered.filter((item) => item.body + item.headers > 0);
  const cached = answered.length - wire.length;
  const total = (list, key) => list.reduce((sum, item) => sum + item[key], 0);
  const body = total(wire, 'body');
  const headers = total(wire, 'headers');
  const parts = ['page', 'worker'].map((who) => {
    const list = wire.filter((item) => item.by === who);
    return `${who} ${list.length} requests ${kb(total(list, 'body') + total(list, 'headers'))}`;
  });
  console.log(`${title}:`);
  console.log(`  ${kb(body + headers)} on the wire in ${wire.length} requests (bodies ${kb(body)}, headers ` +
    `${kb(headers)}; ${parts.join(', ')}); ${cached} more answered by the browser's cache`);
  const biggest = [...wire].sort((a, b) => b.body - a.body).slice(0, top);
  for (const item of biggest) {
    const path = item.url.startsWith(origin) ? item.url.slice(origin.length) : item.url;
    const encoding = pad(item.encoding || 'identity', 8);
    console.log(`  ${pad(kb(item.body), 10)}  ${encoding}  ${pad(item.by, 6)}  ${item.status}  ${path}`);
  }
  if (wire.length > biggest.length) console.log(`  ... and ${wire.length - biggest.length} more`);
  for (const item of failed) console.log(`  failed (${item.by}): ${item.url}: ${item.failed}`);
}

const dir = mkdtempSync(join(tmpdir(), 'open-bench-'));
let relay;
let helper;
let receiver;
process.on('exit', () => relay?.killNow());
try {
  let webRoot = options['web-root'] && resolve(options['web-root']);
  if (!webRoot) {
    webRoot = join(dir, 'web');
    console.log(`building the web form into ${webRoot}`);
    execFileSync('npm', ['run', 'build'], {
      cwd: webDir,
      env: { ...process.env, QUILLPOST_WEB_OUT: webRoot },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  }
  if (!existsSync(join(webRoot, 'index.html'))) throw new Error(`no built web form in ${webRoot}`);
  const relayPath = resolve(options.relay);
  checkRelayBinary(relayPath);
  const certs = makeCertificates(repoRoot, join(dir, 'certs'));
  const home = makeTrustingHome(join(dir, 'home'), join(certs, 'ca.crt'));
  const client = { platform: 'web', version: appVersion(), build: 1 };
  const policyFile = join(dir, 'policy.json');
  writePolicy(policyFile, client);
  relay = new Relay({ relayPath, webRoot, certs, dir, policyFile });
  await relay.start();
  const origin = relay.origin;
  // Nothing to read in view: the camera page stays open however long a round takes.
  const video = makeFakeCameraVideo(dir, 'blank', [{ item: 'blank:4' }]);

  step('registering a raw receiver');
  helper = await launchBrowser({ home });
  receiver = await RawClient.register(helper, origin, client);
  const link = `${origin}/app/?to=${receiver.uid}`;
  const guard = new Guard(origin);

  console.log(`Chromium ${chromiumPath}, relay ${relayPath}, web form ${webRoot}`);
  console.log(`phone ${phone.viewport.width}x${phone.viewport.height}, touch; ${cpus().length} cores, ` +
    `load average ${loadavg().map((l) => l.toFixed(2)).join(' ')} at the start`);

  {
    step('counting the bytes of a first and a second open');
    const browser = await launchBrowser({ home, video });
    const context = await newPhoneContext(browser, guard);
    const traffic = recordTraffic(context);
    const first = await openAndCount(context, `${link}`, traffic);
    const second = await openAndCount(context, `${link}`, traffic);
    await browser.close();
    console.log('');
    const until = `until the service worker is activated and ${quietMs} ms quiet`;
    printBytes(`first open of /app/?to=<UID>, new profile, ${until}`, first.items, origin);
    const controlled = `service worker in control: ${second.controlled}`;
    printBytes(`second open in the same profile, ${controlled}`, second.items, origin);
  }

  const cold = [];
  const warm = [];
  for (let round = 1; round <= rounds; round++) {
    const browser = await launchBrowser({ home, video });
    try {
      const context = await newPhoneContext(browser, guard);
      const traffic = recordTraffic(context);
      cold.push(await openToCamera(context, link, traffic));
      warm.push(await openToCamera(context, link, traffic));
      if (!warm.at(-1).controlled) throw new Error('the warm open was not controlled by the service worker');
    } finally {
      await browser.close();
    }
    const last = (list) => `${list.at(-1).toRunning.toFixed(0)} ms`;
    step(`round ${round}/${rounds}: cold ${last(cold)}, warm ${last(warm)}`);
  }

  console.log('');
  console.log(`pairing link to a live camera, median of ${rounds} (ms; cold and warm alternated):`);
  const heads = [pad('navigation -> tap', 18), pad('tap -> running', 15), pad('navigation -> running', 22)];
  console.log(`  ${'open'.padEnd(6)} ${heads.join(' ')}   each round's navigation -> running`);
  for (const [name, list] of [['cold', cold], ['warm', warm]]) {
    const column = (key) => median(list.map((entry) => entry[key])).toFixed(0);
    const all = list.map((entry) => entry.toRunning.toFixed(0)).join(' ');
    const columns = [pad(column('toTap'), 18), pad(column('tapToRunning'), 15), pad(column('toRunning'), 22)];
    console.log(`  ${name.padEnd(6)} ${columns.join(' ')}   ${all}`);
  }
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')} at the end`);
  try {
    guard.assertClean();
  } catch (error) {
    console.log(`problems the pages showed (the figures may not be right):\n${error.message}`);
    process.exitCode = 1;
  }
} finally {
  await receiver?.close();
  await helper?.close();
  await relay?.stop();
  if (options.keep) console.log(`# kept ${dir}`);
  else rmSync(dir, { recursive: true, force: true });
}
