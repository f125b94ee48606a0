// Certificates for the relay and a browser profile that trusts their CA the way a user's would: through the
// NSS database in HOME, so service workers (which refuse any certificate error) work as in real use.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

/// Runs scripts/dev-certs into `dir`: ca.crt, server.crt and server.key for localhost.
export function makeCertificates(repoRoot, dir) {
  execFileSync(join(repoRoot, 'scripts', 'dev-certs'), [dir], { stdio: ['ignore', 'ignore', 'inherit'] });
  return dir;
}

/// A fresh HOME whose NSS database trusts `caFile` for TLS servers; Chromium reads it at start.
export function makeTrustingHome(home, caFile) {
  const nssdb = join(home, '.pki', 'nssdb');
  mkdirSync(nssdb, { recursive: true });
  const certutil = (...args) => execFileSync('certutil', ['-d', `sql:${nssdb}`, ...args], { stdio: 'pipe' });
  certutil('-N', '--empty-password');
  certutil('-A', '-t', 'C,,', '-n', 'quill-test', '-i', caFile);
  return home;
}
