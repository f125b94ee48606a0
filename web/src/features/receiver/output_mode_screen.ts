import '@material/web/iconbutton/filled-tonal-icon-button.js';
import '@material/web/iconbutton/icon-button.js';
import '../../ui/title_bar.js';
import './output_mode_selector.js';
import './received_codes_table.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement } from 'lit/decorators.js';
import { registry } from '../../app/registry.js';
import { Watch } from '../../base/watch.js';
import { markedReceivedCode } from './received_code_marks.js';
import type { ReceiverOutputMode } from './received_qr_entry.js';
import { icons } from './receiver_icons.js';
import { receiverOutputProvider } from './receiver_output_provider.js';
import { receiverStyles } from './receiver_styles.js';

/// The receiver's working screen ("/mode"): what to do with each code (in the browser, nothing but the
/// table), the error banner and the received codes. Everything shown comes from the receiver holder,
/// which the first showing of this screen creates and which then lives for the run.
@customElement('qp-output-mode-screen')
export class OutputModeScreen extends LitElement {
  readonly #receiver = registry.read(receiverOutputProvider);

  constructor() {
    super();
    // The count in the header follows the table; the table itself follows its rows.
    new Watch(this, [this.#receiver, this.#receiver.entries]);
  }

  static styles = [
    receiverStyles,
    css`
      :host {
        display: flex;
        flex-direction: column;
        height: 100%;
        overflow: auto;
      }
      .content {
        flex: 1 0 auto;
        display: flex;
        flex-direction: column;
        gap: 16px;
        padding: 16px;
      }
      .banner {
        display: flex;
        align-items: center;
        gap: 12px;
        padding: 4px 4px 4px 16px;
        border-radius: 12px;
        background: var(--md-sys-color-error-container, #f9dedc);
        color: var(--md-sys-color-on-error-container, #410e0b);
      }
      .banner .text {
        flex: 1;
        min-width: 0;
        padding-block: 8px;
        white-space: pre-wrap;
      }
      .banner md-icon-button {
        --md-icon-button-icon-color: var(--md-sys-color-on-error-container, #410e0b);
        --md-icon-button-hover-icon-color: var(--md-sys-color-on-error-container, #410e0b);
      }
      .header {
        display: flex;
        align-items: center;
        gap: 12px;
      }
      h2 {
        margin: 0;
        font: var(--md-sys-typescale-title-large-font, 500 1.125rem/1.5 Roboto, sans-serif);
      }
      .count {
        font-size: 1.125rem;
        color: var(--md-sys-color-on-surface-variant, #49454f);
        flex: 1;
      }
      qp-received-codes-table {
        flex: 1 1 auto;
      }
    `,
  ];

  render() {
    const state = this.#receiver.value;
    const count = this.#receiver.entries.count;
    return html`<qp-title-bar heading="Приёмник" back="/uid"></qp-title-bar>
      <div class="content">
        <qp-output-mode-selector
          .state=${state}
          @select-mode=${(event: CustomEvent<ReceiverOutputMode>) => this.#selectMode(event.detail)}
        ></qp-output-mode-selector>
        ${state.lastError === undefined
          ? nothing
          : html`<div class="banner" role="alert">
              <span class="icon">${icons.error}</span>
              <span class="text outside-text">${markedReceivedCode(state.lastError)}</span>
              <md-icon-button title="Закрыть" aria-label="Закрыть" @click=${() => this.#receiver.clearError()}
                ><span class="icon">${icons.close}</span></md-icon-button
              >
            </div>`}
        <div class="header">
          <h2>Принятые QR-коды</h2>
          <span class="count">${count}</span>
          <span class="tooltip" title="Очистить таблицу">
            <md-filled-tonal-icon-button
              aria-label="Очистить таблицу"
              ?disabled=${count === 0}
              @click=${() => this.#receiver.clearEntries()}
              ><span class="icon">${icons.deleteSweep}</span></md-filled-tonal-icon-button
            >
          </span>
        </div>
        <qp-received-codes-table .notifier=${this.#receiver}></qp-received-codes-table>
      </div>`;
  }

  #selectMode(mode: ReceiverOutputMode): void {
    // Started, not awaited; a failed write of the setting leaves the shown state as it is.
    this.#receiver.selectMode(mode).catch(() => {});
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-output-mode-screen': OutputModeScreen;
  }
}
