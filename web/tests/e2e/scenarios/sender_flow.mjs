// The sender on its own: the receiver chosen by reading its UID QR code with the camera, a typed code, a
// repeat from the history, a receiver that went offline, and the relay stopped and started again.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { button, click, deliveredNotice, footerUid, historyRow, historyStatus, shortWait, text, waitForScreen, waitForStatus } from '../lib/app.mjs';
import { launchBrowser, newAppContext, phone, takeShots } from '../lib/browser.mjs';
import { makeFakeCameraVideo, uidCode } from '../lib/fake_camera.mjs';
import { Guard } from '../lib/guard.mjs';
import { RawClient } from '../lib/raw_client.mjs';

/// What Chromium logs while the relay is down: failed fetches and sockets of the app's own origin.
const relayDownErrors = [/ERR_CONNECTION_REFUSED/, /WebSocket connection to 'wss:\/\/localhost:\d+\/api\/v1\/ws' failed/];

export function senderFlow(env) {
  describe('sender', () => {
    let browser;
    let receiver;

    before(async () => {
      receiver = await RawClient.register(env.browser, env.relay.origin, env.client);
      // The blank lead-in gives the QR page a moment on screen before the code comes into view.
      const video = makeFakeCameraVideo(env.dir, 'receiver-uid', [uidCode(receiver.uid)], { hold: 3, gap: 5 });
      browser = await launchBrowser({ home: env.home, video });
    });

    after(async () => {
      await receiver?.close();
      await browser?.close();
    });

    it('chooses the receiver by its QR code, sends, repeats, and reports an offline receiver', { timeout: 150_000 }, async () => {
      const guard = new Guard(env.relay.origin);
      const context = await newAppContext(browser, guard, { device: phone });
      const page = await context.newPage();
      await page.goto(`${env.relay.origin}/app/`);
      await waitForScreen(page, 'Выберите режим');
      await guard.checkScreen(page, 'start');
      await takeShots(page, env.shots, 'start');

      await click(page, 'Источник');
      await waitForScreen(page, 'Источник');
      await text(page, 'Кому отправлять данные?').waitFor();
      const uidField = page.getByRole('textbox', { name: 'UID получателя' });
      await click(page, 'Продолжить');
      await text(page, 'Введите UID устройства-получателя').waitFor();
      await uidField.fill('not-a-uid');
      await click(page, 'Продолжить');
      await text(page, 'UID должен быть корректным UUID').waitFor();
      await guard.checkScreen(page, 'target (invalid UID)');
      await takeShots(page, env.shots, 'target-invalid');

      await click(page, 'Сканировать QR-код');
      const qrPage = page.getByRole('dialog', { name: 'Сканирование QR-кода' });
      await qrPage.waitFor();
      await text(page, 'Наведите камеру на QR-код устройства-приёмника').waitFor();
      await guard.checkScreen(page, 'receiver QR page');
      await takeShots(page, env.shots, 'target-qr-page');
      await qrPage.waitFor({ state: 'hidden', timeout: 30_000 });
      assert.equal(await uidField.inputValue(), receiver.uid);
      await assertGone(text(page, 'UID должен быть корректным UUID'));
      await click(page, 'Продолжить');
      await text(page, `UID получателя: ${receiver.uid}`).waitFor();

      // A typed code with blanks around it goes without them.
      const codeField = page.getByRole('textbox', { name: 'Данные кода' });
      await click(page, 'Отправить');
      await text(page, 'Введите или отсканируйте код').waitFor();
      await codeField.fill('  Накладная 15/7\tсклад 2  ');
      await click(page, 'Отправить');
      await deliveredNotice(page).waitFor({ timeout: shortWait });
      let messages = await receiver.waitForMessages(1);
      assert.deepEqual(messages[0].payload, { qr_code: 'Накладная 15/7\tсклад 2' });
      await historyStatus(historyRow(page, 'Накладная 15/7<TAB>склад 2'), 'Доставлено').waitFor();

      // A repeat from the history: the same text, a new message id, the field left as it is.
      await codeField.fill('не трогать');
      await deliveredNotice(page).waitFor({ state: 'hidden' }); // so the next notice is the repeat's own
      await button(page, 'Отправить повторно').first().click();
      messages = await receiver.waitForMessages(2);
      assert.deepEqual(messages[1].payload, messages[0].payload);
      assert.notEqual(messages[1].id, messages[0].id);
      assert.equal(await codeField.inputValue(), 'не трогать');
      await deliveredNotice(page).waitFor({ timeout: shortWait });

      // The receiver goes offline: the relay refuses at once; the failure is shown and kept in the history.
      await receiver.disconnect();
      await codeField.fill('Код для выключенного приёмника');
      await click(page, 'Отправить');
      const failure = page.getByRole('alert').filter({ hasText: /^\s*recipient_offline: / });
      await failure.waitFor({ timeout: shortWait });
      assert.equal(await codeField.inputValue(), 'Код для выключенного приёмника', 'a failure keeps the text');
      const failedRow = historyRow(page, 'Код для выключенного приёмника');
      await historyStatus(failedRow, 'Ошибка').waitFor();
      await failedRow.getByText((await failure.textContent()).trim(), { exact: true }).waitFor();
      await guard.checkScreen(page, 'scanner with a failure');
      await takeShots(page, env.shots, 'scanner-failure');
      await context.close();
      guard.assertClean();
    });

    it('shows the connection status while the relay is down, and connects again when it is back', { timeout: 150_000 }, async () => {
      const guard = new Guard(env.relay.origin);
      // Long enough to check and photograph the waiting card before the next attempt replaces it.
      const context = await newAppContext(browser, guard, {
        device: phone,
        overrides: { connectionRetryDelayProvider: 6000 },
      });
      const page = await context.newPage();
      await page.goto(`${env.relay.origin}/app/`);
      await waitForScreen(page, 'Выберите режим');
      await click(page, 'Источник');
      await waitForScreen(page, 'Источник');
      await page.getByRole('textbox', { name: 'UID получателя' }).fill(receiver.uid);
      await click(page, 'Продолжить');
      await text(page, `UID получателя: ${receiver.uid}`).waitFor();
      const ownUid = await footerUid(page);

      await guard.expecting(relayDownErrors, async () => {
        await env.relay.stop();
        await waitForStatus(page, 'Не удалось подключиться');
        await text(page, 'Попытка 1 из 3 завершилась неудачно. Следующая начнется автоматически через 3 секунды.').waitFor();
        await assertGone(button(page, 'Повторить'));
        // Photographed first: the card lasts only the retry delay.
        await takeShots(page, env.shots, 'status-retry-pending');
        await guard.checkScreen(page, 'status: retry pending');
        await waitForStatus(page, 'Сервер недоступен', 30_000);
        await text(page, 'Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.').waitFor();
        await page.getByText(/^\s*Не удалось подключиться к серверу: /).first().waitFor();
        await guard.checkScreen(page, 'status: attempts exhausted');
        await takeShots(page, env.shots, 'status-exhausted');
        await env.relay.start();
      });
      await click(page, 'Повторить');
      await waitForScreen(page, 'Источник');
      await text(page, `UID получателя: ${receiver.uid}`).waitFor();
      assert.equal(await footerUid(page), ownUid, 'the stored token keeps the same device');

      // The receiver comes back as the same device too, and codes reach it again.
      await receiver.reconnect();
      const before = (await receiver.messages()).length;
      await page.getByRole('textbox', { name: 'Данные кода' }).fill('после перезапуска');
      await click(page, 'Отправить');
      await deliveredNotice(page).waitFor({ timeout: shortWait });
      const messages = await receiver.waitForMessages(before + 1);
      assert.deepEqual(messages.at(-1).payload, { qr_code: 'после перезапуска' });
      await context.close();
      guard.assertClean();
    });
  });
}

async function assertGone(locator) {
  assert.equal(await locator.count(), 0, `${locator} is still shown`);
}
