// End-to-end tests of the web form: Debian's Chromium against a real quill_relay over TLS.
//   node tests/e2e/run.mjs [--relay PATH] [--web-root DIR] [--shots DIR] [--keep]
// Defaults: build/relay/quill_relay and build/web of the repository, screenshots into /tmp/web-shots.
// --keep leaves the temporary folder (relay.log, the camera videos, the databases) for a look afterwards.
// Node's own test runner reports; the exit status is non-zero on any failure. One path at a time:
//   node --test-name-pattern="phone" tests/e2e/run.mjs ...
import { after, before, describe } from 'node:test';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { launchBrowser } from './lib/browser.mjs';
import { Relay, checkRelayBinary, writePolicy } from './lib/relay.mjs';
import { makeCertificates, makeTrustingHome } from './lib/trust.mjs';
import { phoneFlow } from './scenarios/phone_flow.mjs';
import { senderFlow } from './scenarios/sender_flow.mjs';
import { receiverFlow } from './scenarios/receiver_flow.mjs';
import { servedFlow } from './scenarios/served_flow.mjs';
import { onceFlow } from './scenarios/once_flow.mjs';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const repoRoot = resolve(webDir, '..');

const { values: options } = parseArgs({
  options: {
    relay: { type: 'string', default: join(repoRoot, 'build', 'relay', 'quill_relay') },
    'web-root': { type: 'string', default: join(repoRoot, 'build', 'web') },
    shots: { type: 'string', default: '/tmp/web-shots' },
    keep: { type: 'boolean', default: false },
  },
});

function appVersion() {
  const cmake = readFileSync(join(repoRoot, 'cmake', 'quillpost_version.cmake'), 'utf8');
  return /set\(QUILLPOST_VERSION\s+([0-9.]+)\)/.exec(cmake)[1];
}

/// Filled in by the first hook; the scenarios read it inside their tests.
const env = {
  shots: options.shots,
  client: { platform: 'web', version: appVersion(), build: 1 },
};

let relay;
process.on('exit', () => relay?.killNow());

// Only a guard against a hang; how long the paths take is not a test's business.
describe('web form end to end', { timeout: 900_000 }, () => {
  before(async () => {
    const relayPath = resolve(options.relay);
    const webRoot = resolve(options['web-root']);
    if (!existsSync(join(webRoot, 'index.html'))) throw new Error(`no built web form in ${webRoot}`);
    checkRelayBinary(relayPath);
    env.dir = mkdtempSync(join(tmpdir(), 'quillpost-e2e-'));
    const certs = makeCertificates(repoRoot, join(env.dir, 'certs'));
    env.home = makeTrustingHome(join(env.dir, 'home'), join(certs, 'ca.crt'));
    const policyFile = join(env.dir, 'policy.json');
    writePolicy(policyFile, { version: env.client.version, build: 1 });
    relay = new Relay({ relayPath, webRoot, certs, dir: env.dir, policyFile });
    await relay.start();
    env.relay = relay;
    // A browser without a camera: the raw protocol clients' pages and the app where no camera is needed.
    env.browser = await launchBrowser({ home: env.home });
  });

  after(async () => {
    await env.browser?.close();
    await relay?.stop();
    if (env.dir && options.keep) console.log(`# kept ${env.dir}`);
    else if (env.dir) rmSync(env.dir, { recursive: true, force: true });
  });

  phoneFlow(env);
  senderFlow(env);
  receiverFlow(env);
  servedFlow(env);
  onceFlow(env);
});
