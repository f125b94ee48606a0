// Served right: after a first visit the service worker has the app, so opening it offline shows the app's
// own connection status screen (not the browser's error page), and it connects once the network is back.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { click, text, waitForScreen, waitForStatus } from '../lib/app.mjs';
import { newAppContext, takeShots } from '../lib/browser.mjs';
import { Guard } from '../lib/guard.mjs';

const offlineErrors = [/ERR_INTERNET_DISCONNECTED/, /WebSocket connection to .* failed/, /Failed to fetch/];

export function servedFlow(env) {
  describe('served', () => {
    it('opened offline after a first visit, the app shows its connection status and recovers', { timeout: 150_000 }, async () => {
      const guard = new Guard(env.relay.origin);
      const context = await newAppContext(env.browser, guard, { overrides: { connectionRetryDelayProvider: 500 } });
      let page = await context.newPage();
      await page.goto(`${env.relay.origin}/app/`);
      await waitForScreen(page, 'Выберите режим');
      const scope = await page.evaluate(() =>
        Promise.race([
          navigator.serviceWorker.ready.then((registration) => registration.scope),
          new Promise((resolve) => setTimeout(() => resolve('no active service worker'), 15_000)),
        ]),
      );
      assert.equal(scope, `${env.relay.origin}/app/`);

      await guard.expecting(offlineErrors, async () => {
        await context.setOffline(true);
        await page.close();
        page = await context.newPage();
        await page.goto(`${env.relay.origin}/app/`);
        await waitForStatus(page, 'Сервер недоступен', 30_000);
        assert.equal(await page.locator('quillpost-app').count(), 1, 'the app itself is shown');
        await guard.checkScreen(page, 'status offline');
        await takeShots(page, env.shots, 'offline-status');
        await context.setOffline(false);
      });
      await click(page, 'Повторить');
      await waitForScreen(page, 'Выберите режим');
      await text(page, 'Поддерживаемые типы кодов').waitFor();
      await context.close();
      guard.assertClean();
    });
  });
}
