import '@material/web/button/text-button.js';
import { LitElement, css, html } from 'lit';
import { customElement, property, state } from 'lit/decorators.js';
import { delay } from '../base/timing.js';
import { clipboardProvider } from '../core/clipboard.js';
import { icon } from '../ui/icons.js';
import { provider, registry } from './registry.js';

/// How long the footer's button says "Скопировано" after a copy.
export const uidCopiedDurationProvider = provider<number>('uidCopiedDurationProvider', () => 2_000);

/// The device UID at the bottom of every connected screen, with a button that copies it.
@customElement('qp-device-uid-footer')
export class DeviceUidFooter extends LitElement {
  @property() uid = '';
  @state() private copied = false;

  static styles = css`
    :host {
      display: flex;
      flex-wrap: wrap;
      align-items: center;
      justify-content: center;
      gap: 4px 8px;
      padding: 4px 12px calc(4px + env(safe-area-inset-bottom, 0px));
      border-top: 1px solid var(--md-sys-color-outline-variant);
      background: var(--md-sys-color-surface);
      color: var(--md-sys-color-on-surface-variant);
    }
    .uid {
      display: flex;
      align-items: center;
      gap: 8px;
      min-width: 0;
      max-width: 100%;
    }
    .text {
      display: -webkit-box;
      -webkit-box-orient: vertical;
      -webkit-line-clamp: 2;
      line-clamp: 2;
      overflow: hidden;
      text-align: center;
      overflow-wrap: anywhere;
      font: 400 0.875rem/1.43 var(--md-ref-typeface-plain);
      user-select: all;
    }
    .icon {
      flex: none;
    }
    md-text-button {
      min-height: 48px;
    }
  `;

  render() {
    return html`<div class="uid">${icon('fingerprint', 20)}<span class="text">UUID: ${this.uid}</span></div>
      <md-text-button @click=${this.copyUid}
        >${this.copied ? 'Скопировано' : 'Копировать'}<span slot="icon"
          >${icon(this.copied ? 'check' : 'contentCopy', 18)}</span
        ></md-text-button
      >`;
  }

  /// Copies the UID; a refused clipboard leaves the footer as it was.
  async copyUid(): Promise<void> {
    try {
      await registry.read(clipboardProvider).writeText(this.uid);
    } catch {
      return;
    }
    if (!this.isConnected) return;
    this.copied = true;
    await delay(registry.read(uidCopiedDurationProvider));
    if (this.isConnected) this.copied = false;
  }
}
