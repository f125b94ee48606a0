// The web receiver: its UID as text and as a QR code, and the table filling with codes from a sender; a
// hostile code is shown as plain text with its control characters marked.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { click, deepQueryCount, deepText, footerUid, shownUid, text, waitForScreen } from '../lib/app.mjs';
import { newAppContext, takeShots } from '../lib/browser.mjs';
import { Guard } from '../lib/guard.mjs';
import { RawClient } from '../lib/raw_client.mjs';

const codes = [
  { label: 'Cyrillic', code: 'Партия №42: молоко 3,2%', shown: 'Партия №42: молоко 3,2%' },
  { label: 'GS1', code: '0104607004652424215abc\u001d93xyz', shown: '0104607004652424215abc<GS>93xyz' },
  {
    label: 'hostile',
    code: '<img src=x onerror=alert(1)>\u001b[31m\u202egnp.exe',
    shown: '<img src=x onerror=alert(1)><U+001B>[31m<U+202E>gnp.exe',
  },
];

export function receiverFlow(env) {
  describe('web receiver', () => {
    it('shows its UID, and the codes a sender sends appear in its table as plain text', { timeout: 150_000 }, async () => {
      const guard = new Guard(env.relay.origin);
      const context = await newAppContext(env.browser, guard);
      const page = await context.newPage();
      await page.goto(`${env.relay.origin}/app/`);
      await waitForScreen(page, 'Выберите режим');
      await click(page, 'Приемник');
      await waitForScreen(page, 'Приёмник');
      await text(page, 'Подключение источника').waitFor();
      const uid = await shownUid(page);
      assert.equal(uid, await footerUid(page));
      assert.equal(readQrCode(await page.getByRole('img', { name: 'QR-код публичного UID устройства' }).screenshot(), env.dir), uid);
      await guard.checkScreen(page, 'UID screen');
      await takeShots(page, env.shots, 'receiver-uid');

      await click(page, 'Продолжить');
      await waitForScreen(page, 'Приёмник');
      await text(page, 'Что делать после получения?').waitFor();
      await text(page, 'Ожидаем QR-коды от источника').waitFor();
      await guard.checkScreen(page, 'output mode (empty)');
      await takeShots(page, env.shots, 'receiver-mode-empty');

      const sender = await RawClient.register(env.browser, env.relay.origin, env.client);
      try {
        for (const [index, { code }] of codes.entries()) {
          const answer = await sender.sendCode(uid, `e2e-${index}`, code);
          assert.deepEqual(answer, { type: 'relay.delivered', id: `e2e-${index}` });
        }
        for (const { label, shown } of codes) {
          await text(page, shown).waitFor().catch((error) => {
            throw new Error(`the ${label} code is not shown as ${JSON.stringify(shown)}: ${error.message}`);
          });
        }
        assert.equal(await page.getByText(sender.uid, { exact: true }).count(), codes.length, 'each row names the sender');
        assert.equal(await page.getByText('Принято', { exact: true }).filter({ visible: true }).count(), codes.length);
        // The hostile text made no element and ran nothing (the guard fails the test on any dialog).
        assert.equal(await deepQueryCount(page, 'img[src="x"]'), 0);
        const shownText = await deepText(page);
        assert.ok(!shownText.includes('\u202e') && !shownText.includes('\u001b'), 'no raw RLO or ESC is shown');
        await guard.checkScreen(page, 'output mode (rows)');
        await takeShots(page, env.shots, 'receiver-mode-rows');
      } finally {
        await sender.close();
      }
      await context.close();
      guard.assertClean();
    });
  });
}

/// Decodes a PNG of a QR code with zbarimg, a reader independent of the app.
function readQrCode(png, dir) {
  const file = join(dir, 'uid-qr.png');
  writeFileSync(file, png);
  return execFileSync('zbarimg', ['--nodbus', '-q', '--raw', file], { encoding: 'utf8' }).replace(/\n$/, '');
}
