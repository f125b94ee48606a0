// Small steps a user takes in the web form, named by what the user sees. Texts are the app's own.
import assert from 'node:assert/strict';

export const shortWait = 15_000;

/// Waits for the screen whose title bar reads `heading`.
export async function waitForScreen(page, heading, timeout = shortWait) {
  await page.getByRole('heading', { name: heading, exact: true, level: 1 }).first().waitFor({ timeout });
}

export function button(page, name) {
  return page.getByRole('button', { name, exact: true });
}

/// The first visible element showing exactly `value` (text fields keep hidden copies of their messages).
export function text(page, value) {
  return page.getByText(value, { exact: true }).filter({ visible: true }).first();
}

export async function click(page, name) {
  await button(page, name).click();
}

/// A finger on a touch screen (the context must have touch).
export async function tap(page, name) {
  await button(page, name).tap();
}

/// The connection status card: waits until one of its titles shows.
export async function waitForStatus(page, title, timeout = shortWait) {
  await text(page, title).waitFor({ timeout });
}

/// The UID the web receiver shows under its QR code ("UID: " + uid).
export async function shownUid(page) {
  const line = page.getByText(/^\s*UID: /).filter({ visible: true }).first();
  await line.waitFor({ timeout: shortWait });
  const uid = (await line.textContent()).trim().replace(/^UID:\s*/, '');
  assert.match(uid, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i);
  return uid;
}

/// Every element of the document, open shadow roots included (Lit renders inside them).
export async function deepQueryCount(page, selector) {
  return page.evaluate((sel) => {
    let count = 0;
    const visit = (root) => {
      count += root.querySelectorAll(sel).length;
      for (const element of root.querySelectorAll('*')) if (element.shadowRoot) visit(element.shadowRoot);
    };
    visit(document);
    return count;
  }, selector);
}

/// This device's UID from the footer under every screen ("UUID: " + uid).
export async function footerUid(page) {
  const line = page.getByText(/^\s*UUID: /).filter({ visible: true }).first();
  await line.waitFor({ timeout: shortWait });
  return (await line.textContent()).trim().replace(/^UUID:\s*/, '');
}

/// All text of the document, open shadow roots included.
export async function deepText(page) {
  return page.evaluate(() => {
    const parts = [];
    const visit = (root) => {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) parts.push(walker.currentNode.data);
      for (const element of root.querySelectorAll('*')) if (element.shadowRoot) visit(element.shadowRoot);
    };
    visit(document);
    return parts.join('\n');
  });
}

/// The scanner screen's success notice ("Доставлено" for 2 seconds after an acknowledgement).
export function deliveredNotice(page) {
  return page.getByRole('status').filter({ hasText: /^\s*Доставлено\s*$/ });
}

/// The history row of a code, found by the code as the row shows it.
export function historyRow(page, shownCode) {
  return page.getByRole('listitem').filter({ has: page.getByText(shownCode, { exact: true }) });
}

/// The status line of a history row: "Доставлено" or "Ошибка", " · ", then the local date and time.
export function historyStatus(row, word) {
  // A regular expression meets the text as it is, blanks of the markup around it included.
  return row.getByText(new RegExp(`^\\s*${word} · \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\\s*$`));
}
