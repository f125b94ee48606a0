// A real quill_relay for the browser tests: TLS with the development CA, its own database and policy file,
// the web form served from --web-root. Stopped and started again on the same port to test reconnecting.
import { spawn, execFileSync } from 'node:child_process';
import { appendFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const startTimeoutMs = 20_000;
const stopTimeoutMs = 5_000;

/// The policy file: the web form's platform plus linux (the raw protocol clients use "web" too).
export function writePolicy(file, { version, build }) {
  const entry = {
    minimum_build: 1,
    minimum_version: '1.0.0',
    latest_build: build,
    latest_version: version,
    update_url: 'https://localhost/',
  };
  writeFileSync(file, JSON.stringify({ platforms: { web: entry, linux: entry } }, null, 2));
}

/// Refuses early, with a readable reason, a relay binary that cannot serve the web form.
export function checkRelayBinary(relayPath) {
  let help;
  try {
    help = execFileSync(relayPath, ['--help'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    throw new Error(`cannot run the relay ${relayPath}: ${error.message}`);
  }
  if (!help.includes('--web-root')) throw new Error(`${relayPath} has no --web-root flag (an older build?)`);
}

export class Relay {
  /// `certs` holds server.crt and server.key; `dir` is a folder of the test's own.
  constructor({ relayPath, webRoot, certs, dir, policyFile }) {
    this.relayPath = relayPath;
    this.webRoot = webRoot;
    this.certs = certs;
    this.dir = dir;
    this.policyFile = policyFile;
    this.port = 0;
    this.child = undefined;
    this.log = [];
  }

  get origin() {
    return `https://localhost:${this.port}`;
  }

  /// Starts the relay; the first start takes a free port, later ones the same port again.
  async start() {
    if (this.child) throw new Error('the relay is already running');
    const args = [
      '--listen', '127.0.0.1',
      '--port', String(this.port),
      '--admin-listen', 'off',
      '--cert', join(this.certs, 'server.crt'),
      '--key', join(this.certs, 'server.key'),
      '--db', join(this.dir, 'relay.db'),
      '--policy', this.policyFile,
      '--web-root', this.webRoot,
      '--drain-seconds', '1',
    ];
    const child = spawn(this.relayPath, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    this.child = child;
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    this.exited = exited;
    const lines = createInterface({ input: child.stderr });
    const listening = new Promise((resolve, reject) => {
      lines.on('line', (line) => {
        appendFileSync(join(this.dir, 'relay.log'), `${line}\n`);
        this.log.push(line);
        if (this.log.length > 200) this.log.shift();
        let event;
        try {
          event = JSON.parse(line);
        } catch {
          return;
        }
        if (event.event === 'listening') resolve(event.port);
      });
      exited.then(({ code, signal }) =>
        reject(new Error(`the relay exited before listening (${code ?? signal}):\n${this.log.join('\n')}`)),
      );
      setTimeout(() => reject(new Error(`the relay did not listen within ${startTimeoutMs} ms`)), startTimeoutMs);
    });
    try {
      this.port = await listening;
    } catch (error) {
      await this.stop();
      throw error;
    }
  }

  /// SIGTERM, then SIGKILL if it does not go; safe to call when it is not running.
  async stop() {
    const child = this.child;
    if (!child) return;
    this.child = undefined;
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), stopTimeoutMs);
      await this.exited;
      clearTimeout(timer);
    }
  }

  /// For the exit handler: no waiting is possible there.
  killNow() {
    if (this.child && this.child.exitCode === null) this.child.kill('SIGKILL');
  }
}
