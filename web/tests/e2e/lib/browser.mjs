// Debian's Chromium through playwright-core: headless, no way out but localhost, the test CA trusted through
// the NSS database of its HOME, and a fake camera playing a file made for the test.
import { chromium } from 'playwright-core';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

export const chromiumPath = '/usr/lib/chromium/chromium';

/// `home` must hold an NSS database that trusts the test CA (trust.mjs); `video` is an .mjpeg or .y4m file.
export async function launchBrowser({ home, video }) {
  const args = ['--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE localhost'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  if (video) {
    args.push(
      '--use-fake-ui-for-media-stream',
      '--use-fake-device-for-media-stream',
      `--use-file-for-fake-video-capture=${video}`,
    );
  }
  return chromium.launch({
    executablePath: process.env.QUILLPOST_E2E_CHROMIUM ?? chromiumPath,
    headless: true,
    args,
    env: { ...process.env, HOME: home },
  });
}

export const phone = { viewport: { width: 360, height: 740 }, hasTouch: true, isMobile: true };
export const desktop = { viewport: { width: 1280, height: 800 } };

/// A context for the app: Russian locale, the guard watching, shorter waits through the registry's
/// test overrides (plain data only; production values stay as they are).
export async function newAppContext(browser, guard, { device = desktop, overrides = {} } = {}) {
  const context = await browser.newContext({ ...device, locale: 'ru-RU', timezoneId: 'Europe/Moscow' });
  guard.watch(context);
  await context.addInitScript((values) => {
    globalThis.quillpostTestOverrides = values;
  }, overrides);
  return context;
}

const shotSizes = [
  { suffix: '360x740', width: 360, height: 740 },
  { suffix: '740x360', width: 740, height: 360 },
  { suffix: '1280x800', width: 1280, height: 800 },
];

/// Screenshots of the page as it is now at the three sizes the layout must handle; the size is put back.
export async function takeShots(page, dir, name) {
  mkdirSync(dir, { recursive: true });
  const original = page.viewportSize();
  const files = [];
  for (const size of shotSizes) {
    await page.setViewportSize({ width: size.width, height: size.height });
    const file = join(dir, `${name}-${size.suffix}.png`);
    await page.screenshot({ path: file, fullPage: false, animations: 'disabled' });
    files.push(file);
  }
  if (original) await page.setViewportSize(original);
  return files;
}
