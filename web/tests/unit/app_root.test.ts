import './core_dom_support.js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DeviceUidFooter, uidCopiedDurationProvider } from '../../src/app/device_uid_footer.js';
import { registry } from '../../src/app/registry.js';
import { Router, mirrorLocation, routerProvider } from '../../src/app/router.js';
import { EventStream, Notifier } from '../../src/base/notifier.js';
import type { RelayMessage } from '../../src/core/relay_protocol.js';
import { clipboardProvider } from '../../src/core/clipboard.js';
import { connectionProvider, type ConnectionState } from '../../src/core/connection_provider.js';
import { ClientMetadata, ClientPolicy } from '../../src/core/relay_protocol.js';
import { shadowText } from './core_dom_support.js';

class FakeConnection extends Notifier<ConnectionState> {
  readonly messages = new EventStream<RelayMessage>();
  retryNow() {}
  publish(state: ConnectionState) {
    this.value = state;
  }
}

const uid = '0f8fad5b-d9cb-469f-a165-70867728950e';
const connection = new FakeConnection({ phase: 'connecting', attempt: 1 });
const router = new Router('/start');
const clipboard = { writeText: vi.fn(async (_text: string) => {}) };
registry.override(connectionProvider, connection as never);
registry.override(routerProvider, router);
registry.override(clipboardProvider, clipboard);
const { QuillpostApp } = await import('../../src/app/app_root.js');
customElements.define('quillpost-app', QuillpostApp);

const metadata = new ClientMetadata('web', '1.0.0', 1);
const policyOf = (status: string) =>
  ClientPolicy.fromJson({
    status,
    update_url: 'https://example.test/update',
    platform: 'web',
    minimum_build: 1,
    minimum_version: '1.0.0',
    latest_build: 5,
    latest_version: '1.1.0',
  });
const connected = (status = 'supported'): ConnectionState => ({
  phase: 'connected',
  attempt: 0,
  uid,
  metadata,
  policy: policyOf(status),
});

/// The names of the parts the window shows, top to bottom.
async function layoutAfter(state: ConnectionState): Promise<string[]> {
  connection.publish(state);
  const app = document.querySelector('quillpost-app') as InstanceType<typeof QuillpostApp>;
  await app.updateComplete;
  const main = app.shadowRoot!.querySelector('main')!;
  // A routed screen's module loads on its first visit.
  await vi.waitFor(() => expect(main.firstElementChild).not.toBeNull());
  return [...app.shadowRoot!.children]
    .filter((e) => e.tagName !== 'STYLE' && e.tagName !== 'QP-TRANSIENT-NOTICE')
    .map((e) => (e === main ? `main:${main.firstElementChild?.tagName.toLowerCase()}` : e.tagName.toLowerCase()));
}

beforeEach(() => {
  if (!document.querySelector('quillpost-app')) document.body.append(document.createElement('quillpost-app'));
});

describe('the root layout', () => {
  it.each<[string, ConnectionState, string[]]>([
    ['connecting', { phase: 'connecting', attempt: 1 }, ['qp-product-status-header', 'main:qp-loading-screen']],
    ['connected, supported', connected(), ['qp-product-status-header', 'main:qp-start-screen', 'qp-device-uid-footer']],
    [
      'connected, update available',
      connected('update_available'),
      ['qp-product-status-header', 'qp-available-update-banner', 'main:qp-start-screen', 'qp-device-uid-footer'],
    ],
    [
      'update required',
      { phase: 'updateRequired', attempt: 0, metadata, policy: policyOf('update_required') },
      ['qp-product-status-header', 'main:qp-loading-screen'],
    ],
  ])('%s', async (_, state, parts) => {
    expect(await layoutAfter(state)).toEqual(parts);
  });

  it('builds the screen of the current path again when the connection comes back', async () => {
    router.go('/history');
    await layoutAfter(connected());
    const app = document.querySelector('quillpost-app')!;
    const before = app.shadowRoot!.querySelector('qp-start-screen');
    expect(await layoutAfter({ phase: 'connecting', attempt: 1 })).toContain('main:qp-loading-screen');
    expect(await layoutAfter(connected())).toContain('main:qp-start-screen');
    expect(app.shadowRoot!.querySelector('qp-start-screen')).not.toBe(before);
    expect(router.path).toBe('/history');
    expect(shadowText(app.shadowRoot!.querySelector('qp-device-uid-footer')!, '.text')).toBe(`UUID: ${uid}`);
    router.go('/start');
  });
});

describe('the UID footer', () => {
  afterEach(() => vi.useRealTimers());

  async function footer() {
    const element = document.createElement('qp-device-uid-footer') as DeviceUidFooter;
    element.uid = uid;
    document.body.append(element);
    await element.updateComplete;
    return element;
  }

  it('says "Скопировано" for its time after a copy, then "Копировать" again', async () => {
    vi.useFakeTimers();
    const element = await footer();
    expect(shadowText(element, 'md-text-button')).toBe('Копировать');
    const copy = element.copyUid();
    await vi.advanceTimersByTimeAsync(0);
    expect(clipboard.writeText).toHaveBeenLastCalledWith(uid);
    expect(shadowText(element, 'md-text-button')).toBe('Скопировано');
    await vi.advanceTimersByTimeAsync(registry.read(uidCopiedDurationProvider) - 1);
    expect(shadowText(element, 'md-text-button')).toBe('Скопировано');
    await vi.advanceTimersByTimeAsync(1);
    await copy;
    await element.updateComplete;
    expect(shadowText(element, 'md-text-button')).toBe('Копировать');
    element.remove();
  });

  it('stays as it was when the clipboard refuses', async () => {
    const element = await footer();
    clipboard.writeText.mockRejectedValueOnce(new Error('denied'));
    await element.copyUid();
    await element.updateComplete;
    expect(shadowText(element, 'md-text-button')).toBe('Копировать');
    element.remove();
  });
});

describe('the router and the address bar', () => {
  it('mirrors the path into the hash without history entries, and a changed hash into the path', () => {
    const own = new Router('');
    expect(own.path).toBe('/start');
    const stop = mirrorLocation(own);
    const entries = history.length;
    expect(location.hash).toBe('#/start');
    own.go('/uid');
    expect(location.hash).toBe('#/uid');
    expect(history.length).toBe(entries);
    location.hash = '#/target';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    expect(own.path).toBe('/target');
    location.hash = '#/nowhere';
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    expect(own.path).toBe('/start');
    expect(location.hash).toBe('#/start');
    stop();
  });

  it.each([
    ['/', '/start'],
    ['', '/start'],
    ['/history', '/history'],
    ['/mode', '/mode'],
  ])('launched at %j opens %s', (launch, path) => {
    expect(new Router(launch).path).toBe(path);
  });
});
