import { LitElement, css, html, nothing } from 'lit';
import { customElement } from 'lit/decorators.js';
import { provider, registry } from '../app/registry.js';
import { Notifier } from '../base/notifier.js';
import { Watch } from '../base/watch.js';

/// Transient notices at the bottom of the window: one text at a time, for a fixed time (4 s).
export class TransientNotices extends Notifier<string | undefined> {
  #timer?: ReturnType<typeof setTimeout>;

  constructor(private readonly durationMs: number) {
    super(undefined);
  }

  /// Shows the text, replacing any notice still shown.
  show(text: string): void {
    clearTimeout(this.#timer);
    this.value = text;
    this.#timer = setTimeout(() => (this.value = undefined), this.durationMs);
  }
}

export const transientNoticeDurationProvider = provider<number>('transientNoticeDurationProvider', () => 4_000);

export const transientNoticesProvider = provider<TransientNotices>(
  'transientNoticesProvider',
  (r) => new TransientNotices(r.read(transientNoticeDurationProvider)),
);

/// Where the notices appear; the root layout holds one. Screen readers hear each notice once.
@customElement('qp-transient-notice')
export class TransientNotice extends LitElement {
  #notices = registry.read(transientNoticesProvider);

  static styles = css`
    :host {
      position: fixed;
      inset: auto 0 calc(16px + env(safe-area-inset-bottom, 0px)) 0;
      display: flex;
      justify-content: center;
      pointer-events: none;
      z-index: 10;
    }
    .notice {
      max-width: min(560px, calc(100vw - 32px));
      box-sizing: border-box;
      padding: 14px 16px;
      border-radius: 4px;
      background: var(--md-sys-color-inverse-surface);
      color: var(--md-sys-color-inverse-on-surface);
      font: 400 0.875rem/1.43 var(--md-ref-typeface-plain);
      overflow-wrap: anywhere;
    }
  `;

  constructor() {
    super();
    new Watch(this, [this.#notices]);
  }

  render() {
    const text = this.#notices.value;
    return html`<div role="status" aria-live="polite">
      ${text === undefined ? nothing : html`<div class="notice">${text}</div>`}
    </div>`;
  }
}
