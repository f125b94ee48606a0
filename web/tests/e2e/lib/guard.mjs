// What every page of the app must never do: reach another origin, throw, log an error, open a dialog, or
// show a screen with a serious accessibility fault. Problems are collected and asserted after each path.
import { AxeBuilder } from '@axe-core/playwright';

const seriousImpacts = new Set(['serious', 'critical']);

export class Guard {
  constructor(origin) {
    this.origin = origin;
    this.problems = [];
    this.expected = [];
    this.checkedScreens = [];
  }

  /// Watches a browser context: its pages, web workers and service workers.
  watch(context) {
    context.on('request', (request) => {
      const url = request.url();
      if (url.startsWith('data:') || url.startsWith('blob:')) return;
      let origin;
      try {
        origin = new URL(url).origin;
      } catch {
        origin = url;
      }
      if (origin !== this.origin) {
        const from = request.serviceWorker() ? 'service worker' : 'page';
        this.problems.push(`request to another origin (${from}): ${url}`);
      }
    });
    context.on('weberror', (error) => this.problems.push(`uncaught error: ${error.error().stack ?? error.error()}`));
    context.on('console', (message) => {
      if (message.type() !== 'error') return;
      const text = message.text();
      if (this.expected.some((pattern) => pattern.test(text))) return;
      this.problems.push(`console error: ${text} (${message.location().url ?? ''})`);
    });
    context.on('dialog', (dialog) => {
      this.problems.push(`dialog ${dialog.type()}: ${dialog.message()}`);
      dialog.dismiss().catch(() => {});
    });
    return context;
  }

  /// Runs `work` while console errors matching `patterns` are expected (the relay stopped on purpose).
  async expecting(patterns, work) {
    this.expected.push(...patterns);
    try {
      return await work();
    } finally {
      for (const pattern of patterns) this.expected.splice(this.expected.indexOf(pattern), 1);
    }
  }

  /// axe-core on the page as it is now; serious and critical violations are problems.
  async checkScreen(page, screen) {
    const started = Date.now();
    await settled(page);
    // Only violations are wanted; leaving out the passing nodes' details makes a run several times faster.
    const results = await new AxeBuilder({ page }).options({ resultTypes: ['violations'] }).analyze();
    this.checkedScreens.push(screen);
    if (process.env.QUILLPOST_E2E_TRACE) console.error(`# axe ${screen}: ${Date.now() - started} ms`);
    for (const violation of results.violations) {
      if (!seriousImpacts.has(violation.impact)) continue;
      const targets = violation.nodes.slice(0, 3).map((node) => JSON.stringify(node.target)).join(', ');
      const why = violation.nodes[0]?.failureSummary?.split('\n').slice(1, 2).join('').trim();
      this.problems.push(
        `axe ${violation.impact} on ${screen}: ${violation.id} (${violation.help}) at ${targets}${why ? `: ${why}` : ''}`,
      );
    }
  }

  /// Throws with every problem seen so far, and forgets them.
  assertClean() {
    const problems = this.problems.splice(0);
    if (problems.length === 0) return;
    const counts = new Map();
    for (const problem of problems) counts.set(problem, (counts.get(problem) ?? 0) + 1);
    const lines = [...counts].map(([problem, count]) => (count > 1 ? `${problem} (${count} times)` : problem));
    throw new Error(`${problems.length} problem(s):\n  ${lines.join('\n  ')}`);
  }
}

/// Waits for the page's finite animations and transitions (a card fading in would be measured half
/// transparent); spinners run forever and are left alone.
async function settled(page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((animation) => animation.effect?.getComputedTiming().endTime !== Infinity)
        .map((animation) => animation.finished.catch(() => {})),
    ),
  );
}
