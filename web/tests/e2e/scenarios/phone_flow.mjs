// The phone flow: a receiver's pairing link opens the scanner for that receiver; the camera reads a QR code
// with Cyrillic text, a GS1 Data Matrix, an EAN-13 and a Code 128, and each arrives exactly as it was encoded.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { deliveredNotice, footerUid, historyRow, historyStatus, shortWait, tap, text, waitForScreen } from '../lib/app.mjs';
import { launchBrowser, newAppContext, phone, takeShots } from '../lib/browser.mjs';
import { makeFakeCameraVideo, phoneCodes } from '../lib/fake_camera.mjs';
import { Guard } from '../lib/guard.mjs';
import { RawClient } from '../lib/raw_client.mjs';

const messageId = /^scan-[0-9a-z]+-\d+$/;
const expectedTexts = phoneCodes.map((code) => code.text);
/// How the history shows a code: the group separator and the other control characters as marks.
const visible = (code) => code.replaceAll('\u001d', '<GS>');

export function phoneFlow(env) {
  describe('phone flow', () => {
    let browser;
    let guard;
    let receiver;

    before(async () => {
      const video = makeFakeCameraVideo(env.dir, 'phone-codes', phoneCodes);
      browser = await launchBrowser({ home: env.home, video });
      guard = new Guard(env.relay.origin);
      receiver = await RawClient.register(env.browser, env.relay.origin, env.client);
    });

    after(async () => {
      await receiver?.close();
      await browser?.close();
    });

    it('a pairing link opens the scanner for its receiver, and every camera code arrives exactly', { timeout: 150_000 }, async () => {
      const context = await newAppContext(browser, guard, { device: phone });
      const page = await context.newPage();
      await page.goto(`${env.relay.origin}/app/?to=${receiver.uid}`);

      await waitForScreen(page, 'Источник');
      await text(page, `UID получателя: ${receiver.uid}`).waitFor();
      assert.doesNotMatch(page.url(), /[?&]to=/, 'the pairing link stays in the address');
      await guard.checkScreen(page, 'scanner (paired)');
      await takeShots(page, env.shots, 'phone-scanner-paired');

      // Camera with the switches off: the first code read comes back into the field, "Отправить" sends it.
      await tap(page, 'Сканировать камерой');
      const cameraPage = page.getByRole('dialog', { name: 'Сканирование кода' });
      await cameraPage.waitFor();
      await cameraPage.waitFor({ state: 'hidden', timeout: 30_000 });
      const field = page.getByRole('textbox', { name: 'Данные кода' });
      const scanned = await field.inputValue();
      assert.ok(expectedTexts.includes(scanned), `the field holds ${JSON.stringify(scanned)}`);
      await tap(page, 'Отправить');
      await deliveredNotice(page).waitFor({ timeout: shortWait });
      const [first] = await receiver.waitForMessages(1);
      assert.deepEqual(first.payload, { qr_code: scanned });
      assert.equal(first.from, await footerUid(page), 'the relay names this page as the sender');
      assert.match(first.id, messageId);
      assert.equal(await field.inputValue(), '', 'the field is cleared after the acknowledgement');

      // Camera with automatic sending: every code of the video is sent as it comes into view.
      await tap(page, 'Сканировать камерой');
      await cameraPage.waitFor();
      await switchOn(cameraPage, 'Отправлять без подтверждения');
      await guard.checkScreen(page, 'camera page');
      await takeShots(page, env.shots, 'phone-camera');
      const deadline = Date.now() + 60_000;
      let received = [];
      while (Date.now() < deadline) {
        received = await receiver.messages();
        const texts = new Set(received.map((message) => message.payload?.qr_code));
        if (expectedTexts.every((code) => texts.has(code))) break;
        await page.waitForTimeout(250);
      }
      const texts = received.map((message) => message.payload?.qr_code);
      for (const code of expectedTexts) assert.ok(texts.includes(code), `${JSON.stringify(code)} arrived: ${JSON.stringify(texts)}`);
      for (const message of received) {
        assert.ok(expectedTexts.includes(message.payload.qr_code), `unexpected text ${JSON.stringify(message.payload)}`);
        assert.deepEqual(Object.keys(message.payload), ['qr_code']);
        assert.match(message.id, messageId);
      }
      assert.equal(new Set(received.map((message) => message.id)).size, received.length, 'message ids are unique');

      await cameraPage.getByRole('button', { name: 'Закрыть', exact: true }).tap();
      await cameraPage.waitFor({ state: 'hidden' });
      const history = page.getByText('Общая история кодов');
      await history.waitFor();
      for (const code of expectedTexts) {
        await historyStatus(historyRow(page, visible(code)), 'Доставлено').waitFor({ timeout: shortWait });
      }
      await guard.checkScreen(page, 'scanner with history');
      await takeShots(page, env.shots, 'phone-scanner-history');
      await context.close();
      guard.assertClean();
    });
  });
}

/// Turns on one of the camera page's switches by its label: a user taps the text beside the box.
async function switchOn(cameraPage, label) {
  await cameraPage.locator('label', { hasText: label }).tap();
  const box = cameraPage.locator('label', { hasText: label }).locator('md-checkbox');
  assert.equal(await box.evaluate((element) => element.checked), true, `"${label}" is on`);
}
