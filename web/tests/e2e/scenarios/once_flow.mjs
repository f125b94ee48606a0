// Every code once, where it is meant to go: a receiver that refuses the web sender's code turns the sender's
// history row to "Ошибка" (and a retry goes under the same message id), and the web receiver shows a message
// that reaches it twice, even across a reload, as one row.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { button, click, deliveredNotice, footerUid, historyRow, historyStatus, shortWait, shownUid, text, waitForScreen } from '../lib/app.mjs';
import { newAppContext, takeShots } from '../lib/browser.mjs';
import { Guard } from '../lib/guard.mjs';
import { RawClient } from '../lib/raw_client.mjs';

const refusalText = 'Отклонено получателем: источник не входит в разрешённые';
const refusal = (id) => ({ refused_message_id: id, reason: 'sender_not_allowed' });

export function onceFlow(env) {
  describe('exactly once', () => {
    it('a receiver that refuses the code turns the sender\'s row to "Ошибка"; the retry keeps the id', { timeout: 150_000 }, async () => {
      const guard = new Guard(env.relay.origin);
      const receiver = await RawClient.register(env.browser, env.relay.origin, env.client);
      const context = await newAppContext(env.browser, guard);
      try {
        const page = await context.newPage();
        await page.goto(`${env.relay.origin}/app/`);
        await waitForScreen(page, 'Выберите режим');
        await click(page, 'Источник');
        await waitForScreen(page, 'Источник');
        await page.getByRole('textbox', { name: 'UID получателя' }).fill(receiver.uid);
        await click(page, 'Продолжить');
        await text(page, `UID получателя: ${receiver.uid}`).waitFor();
        const senderUid = await footerUid(page);

        const code = 'Товар 4607004652424';
        await page.getByRole('textbox', { name: 'Данные кода' }).fill(code);
        await click(page, 'Отправить');
        await deliveredNotice(page).waitFor({ timeout: shortWait });
        const row = historyRow(page, code);
        await historyStatus(row, 'Доставлено').waitFor();
        const [sent] = await receiver.waitForMessages(1);
        assert.equal(sent.from, senderUid);

        // The receiver refuses it: the row and the text under the button say so, "Доставлено" goes.
        assert.deepEqual(await receiver.sendPayload(senderUid, 'refusal-1', refusal(sent.id)), {
          type: 'relay.delivered',
          id: 'refusal-1',
        });
        const shownRefusal = page.getByRole('alert').filter({ hasText: refusalText });
        await shownRefusal.waitFor({ timeout: shortWait });
        await historyStatus(row, 'Ошибка').waitFor({ timeout: shortWait });
        await row.getByText(refusalText, { exact: true }).waitFor();
        assert.equal(await deliveredNotice(page).count(), 0);
        await guard.checkScreen(page, 'scanner with a refused code');
        await takeShots(page, env.shots, 'sender-refused');

        // "Отправить повторно" on the failed row: the same message id, so a receiver that took it in outputs
        // it no second time; refused again, the row stays "Ошибка".
        await row.getByRole('button', { name: 'Отправить повторно' }).click();
        const [, again] = await receiver.waitForMessages(2);
        assert.equal(again.id, sent.id);
        assert.deepEqual(again.payload, { qr_code: code });
        await deliveredNotice(page).waitFor({ timeout: shortWait });
        await receiver.sendPayload(senderUid, 'refusal-2', refusal(sent.id));
        await shownRefusal.waitFor({ timeout: shortWait });
        await historyStatus(row, 'Ошибка').waitFor({ timeout: shortWait });
        assert.equal(await button(page, 'Отправить повторно').count(), 1, 'still one row for the code');
      } finally {
        await context.close();
        await receiver.close();
      }
      guard.assertClean();
    });

    it('the web receiver shows a message that comes again as one row, also after a reload', { timeout: 150_000 }, async () => {
      const guard = new Guard(env.relay.origin);
      const context = await newAppContext(env.browser, guard);
      const sender = await RawClient.register(env.browser, env.relay.origin, env.client);
      try {
        const page = await context.newPage();
        await page.goto(`${env.relay.origin}/app/`);
        await waitForScreen(page, 'Выберите режим');
        await click(page, 'Приемник');
        await waitForScreen(page, 'Приёмник');
        const uid = await shownUid(page);
        await click(page, 'Продолжить');
        await text(page, 'Ожидаем QR-коды от источника').waitFor();

        const delivered = async (id, payload) =>
          assert.deepEqual(await sender.sendPayload(uid, id, payload), { type: 'relay.delivered', id });
        // The same message twice (a retry after a lost acknowledgement), a refusal (not a code), then a marker.
        await delivered('once-1', { qr_code: 'Молоко 1 л' });
        await delivered('once-1', { qr_code: 'Молоко 1 л' });
        await delivered('refusal-1', refusal('scan-x'));
        await delivered('once-2', { qr_code: 'Хлеб' });
        await text(page, 'Хлеб').waitFor();
        assert.equal(await page.getByText('Молоко 1 л', { exact: true }).filter({ visible: true }).count(), 1);
        assert.equal(await page.getByText('Принято', { exact: true }).filter({ visible: true }).count(), 2);
        await page.getByTitle('Получено повторно').filter({ hasText: '×2' }).waitFor();
        assert.equal(await page.getByText(/не содержит непустое поле payload\.qr_code/).count(), 0);
        await guard.checkScreen(page, 'output mode with a repeated message');
        await takeShots(page, env.shots, 'receiver-once');

        // After a reload the table starts empty, and the message that came before still adds no row.
        await page.reload();
        // The address keeps the screen; a start screen instead is passed as a user would.
        const waiting = text(page, 'Ожидаем QR-коды от источника');
        await waiting.or(button(page, 'Приемник')).first().waitFor({ timeout: shortWait });
        if (!(await waiting.isVisible())) {
          await click(page, 'Приемник');
          await waitForScreen(page, 'Приёмник');
          await click(page, 'Продолжить');
        }
        await text(page, 'Ожидаем QR-коды от источника').waitFor();
        await delivered('once-1', { qr_code: 'Молоко 1 л' });
        await delivered('once-3', { qr_code: 'Сыр' });
        await text(page, 'Сыр').waitFor();
        assert.equal(await page.getByText('Молоко 1 л', { exact: true }).count(), 0);
      } finally {
        await sender.close();
        await context.close();
      }
      guard.assertClean();
    });
  });
}
