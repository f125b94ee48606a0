import '@material/web/iconbutton/icon-button.js';
import { LitElement, type SVGTemplateResult, css, html } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { repeat } from 'lit/directives/repeat.js';
import { Watch } from '../../base/watch.js';
import { markedReceivedCode } from './received_code_marks.js';
import {
  type ReceivedQrEntry,
  type ReceivedQrStatus,
  formatTime,
  receivedQrStatusDetail,
  receivedQrStatusLabel,
} from './received_qr_entry.js';
import { icons } from './receiver_icons.js';
import type { ReceiverOutputNotifier } from './receiver_output_provider.js';
import { receiverStyles } from './receiver_styles.js';

const statusLooks: Record<ReceivedQrStatus, { icon: SVGTemplateResult; tone: string }> = {
  pending: { icon: icons.schedule, tone: 'pending' },
  received: { icon: icons.checkCircleOutline, tone: 'done' },
  outputCompleted: { icon: icons.checkCircle, tone: 'done' },
  outputFailed: { icon: icons.errorOutline, tone: 'failed' },
};

/// The received codes, newest first, as the desktop's table: time, sender, code (marked, at most two
/// lines), result, repeat and copy. It follows the table row by row: a new code adds one row, the rest
/// are kept as they are. Every outside text goes in as text.
@customElement('qp-received-codes-table')
export class ReceivedCodesTable extends LitElement {
  @property({ attribute: false }) notifier!: ReceiverOutputNotifier;

  #watch?: Watch;

  static styles = [
    receiverStyles,
    css`
      :host {
        display: flex;
        flex-direction: column;
        min-height: 280px;
        border-radius: 12px;
        background: var(--md-sys-color-surface-container-low, #f7f2fa);
        border: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
        overflow: hidden;
      }
      .empty {
        flex: 1;
        display: flex;
        flex-direction: column;
        align-items: center;
        justify-content: center;
        gap: 12px;
        padding: 24px;
        text-align: center;
        color: var(--md-sys-color-on-surface-variant, #49454f);
      }
      .empty .icon {
        width: 48px;
        height: 48px;
        opacity: 0.6;
      }
      .scroll {
        flex: 1;
        overflow: auto;
      }
      table {
        border-collapse: collapse;
        table-layout: fixed;
        width: 100%;
        /* The fixed columns below and at least 360 pixels of code, with their padding. */
        min-width: 982px;
      }
      th {
        position: sticky;
        top: 0;
        z-index: 1;
        height: 40px;
        text-align: start;
        font-weight: 500;
        color: var(--md-sys-color-on-surface-variant, #49454f);
        background: var(--md-sys-color-surface-container-low, #f7f2fa);
        box-shadow: inset 0 -1px var(--md-sys-color-outline-variant, #cac4d0);
      }
      th,
      td {
        box-sizing: border-box;
        padding: 0 8px;
        vertical-align: middle;
      }
      th:first-child,
      td:first-child {
        padding-inline-start: 16px;
      }
      td {
        height: 48px;
        padding-block: 4px;
        border-bottom: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
      }
      .time {
        width: 88px;
        font-variant-numeric: tabular-nums;
      }
      .from {
        width: 240px;
      }
      .result {
        width: 166px;
      }
      .actions {
        width: 112px;
      }
      .from-text {
        font-size: 12px;
        white-space: nowrap;
        overflow: hidden;
        text-overflow: ellipsis;
        user-select: text;
      }
      .code-text {
        display: -webkit-box;
        -webkit-box-orient: vertical;
        -webkit-line-clamp: 2;
        overflow: hidden;
        white-space: pre-wrap;
        user-select: text;
      }
      .status {
        display: flex;
        align-items: center;
        gap: 6px;
      }
      .status .icon {
        width: 18px;
        height: 18px;
      }
      .pending {
        color: var(--md-sys-color-primary, #6750a4);
      }
      .done {
        color: #388e3c;
      }
      .failed {
        color: var(--md-sys-color-error, #b3261e);
      }
      .buttons {
        display: flex;
      }
      .buttons .icon {
        width: 18px;
        height: 18px;
      }
    `,
  ];

  connectedCallback(): void {
    // The table and the mode (for the repeat buttons) are watched here, so a new code redraws the table
    // and not the screen around it.
    this.#watch ??= new Watch(this, [this.notifier, this.notifier.entries]);
    super.connectedCallback();
  }

  render() {
    const rows = this.notifier.entries.rows;
    if (rows.length === 0) {
      return html`<div class="empty">
        <span class="icon">${icons.qrCode}</span>
        <span>Ожидаем QR-коды от источника</span>
      </div>`;
    }
    const outputAvailable = this.notifier.value.mode !== 'none';
    return html`<div class="scroll">
      <table>
        <thead>
          <tr>
            <th class="time" scope="col">Время</th>
            <th class="from" scope="col">От кого</th>
            <th scope="col">QR-код</th>
            <th class="result" scope="col">Результат</th>
            <th class="actions"></th>
          </tr>
        </thead>
        <tbody>
          ${repeat(
            rows,
            (entry) => entry,
            (entry) => this.#row(entry, outputAvailable),
          )}
        </tbody>
      </table>
    </div>`;
  }

  #row(entry: ReceivedQrEntry, outputAvailable: boolean) {
    const look = statusLooks[entry.status];
    const repeatText = outputAvailable ? 'Повторить вывод' : 'Сначала выберите режим вывода';
    const canRepeat = outputAvailable && entry.status !== 'pending';
    return html`<tr>
      <td class="time">${formatTime(entry.receivedAt)}</td>
      <td><div class="from-text outside-text" title=${markedReceivedCode(entry.from)}>${markedReceivedCode(entry.from)}</div></td>
      <td><div class="code-text outside-text">${markedReceivedCode(entry.qrCode)}</div></td>
      <td>
        <div class="status ${look.tone}" title=${receivedQrStatusDetail(entry)}>
          <span class="icon">${look.icon}</span>
          <span>${receivedQrStatusLabel(entry.status, entry.outputMode)}</span>
        </div>
      </td>
      <td>
        <div class="buttons">
          <span class="tooltip" title=${repeatText}>
            <md-icon-button
              aria-label=${repeatText}
              ?soft-disabled=${!canRepeat}
              @click=${() => this.notifier.repeatOutput(entry.id)}
              ><span class="icon">${icons.replay}</span></md-icon-button
            >
          </span>
          <md-icon-button
            title="Скопировать QR-код"
            aria-label="Скопировать QR-код"
            @click=${() => void navigator.clipboard?.writeText(entry.qrCode).catch(() => {})}
            ><span class="icon">${icons.contentCopy}</span></md-icon-button
          >
        </div>
      </td>
    </tr>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-received-codes-table': ReceivedCodesTable;
  }
}
