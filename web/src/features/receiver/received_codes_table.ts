import '@material/web/iconbutton/icon-button.js';
import { LitElement, type SVGTemplateResult, css, html, nothing } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { repeat } from 'lit/directives/repeat.js';
import { Watch } from '../../base/watch.js';
import { markedReceivedCode } from './received_code_marks.js';
import {
  type ReceivedQrEntry,
  type ReceivedQrStatus,
  formatTime,
  receivedAgainMark,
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
        container-type: inline-size;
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
      thead th,
      thead td {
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
      tbody td {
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
        /* Small enough for a whole UID in the column, as on the desktop. */
        font-size: 11px;
        letter-spacing: -0.3px;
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
        /* Green 800: the desktop's green 700 is too faint on the card for small text. */
        color: #2e7d32;
      }
      .failed {
        color: var(--md-sys-color-error, #b3261e);
      }
      .buttons {
        display: flex;
      }
      .again {
        font-size: 12px;
        color: var(--md-sys-color-on-surface-variant, #49454f);
      }
      .buttons .icon {
        width: 18px;
        height: 18px;
      }
      /* Too narrow for the columns side by side (a phone held upright): each row becomes a small block,
         time, result and buttons on top, sender and code below, each under its column's name. */
      @container (max-width: 699px) {
        table,
        tbody,
        tr,
        td {
          display: block;
        }
        table {
          min-width: 0;
        }
        thead {
          position: absolute;
          width: 1px;
          height: 1px;
          overflow: hidden;
          clip-path: inset(50%);
        }
        tr {
          display: grid;
          grid-template-columns: auto 1fr auto;
          grid-template-areas:
            'time result actions'
            'from from from'
            'code code code';
          column-gap: 12px;
          padding: 4px 4px 8px 16px;
          border-bottom: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
        }
        tbody td,
        tbody td:first-child {
          height: auto;
          padding: 0;
          border: 0;
          width: auto;
          min-width: 0;
        }
        td.time,
        td.result-cell {
          align-self: center;
        }
        td.time {
          grid-area: time;
        }
        td.result-cell {
          grid-area: result;
        }
        td.actions-cell {
          grid-area: actions;
        }
        td.from-cell {
          grid-area: from;
        }
        td.code-cell {
          grid-area: code;
          padding-top: 4px;
        }
        td[data-label]::before {
          content: attr(data-label);
          display: block;
          font-size: 12px;
          color: var(--md-sys-color-on-surface-variant, #49454f);
        }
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
      <table role="table">
        <thead role="rowgroup">
          <tr role="row">
            <th class="time" role="columnheader">Время</th>
            <th class="from" role="columnheader">От кого</th>
            <th role="columnheader">QR-код</th>
            <th class="result" role="columnheader">Результат</th>
            <td class="actions"></td>
          </tr>
        </thead>
        <tbody role="rowgroup">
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
    const from = markedReceivedCode(entry.from);
    const again = receivedAgainMark(entry);
    // Roles stay explicit: the narrow layout's block display would otherwise take the table's away.
    return html`<tr role="row">
      <td role="cell" class="time">${formatTime(entry.receivedAt)}</td>
      <td role="cell" class="from-cell" data-label="От кого">
        <div class="from-text outside-text" title=${from}>${from}</div>
      </td>
      <td role="cell" class="code-cell" data-label="QR-код">
        <div class="code-text outside-text">${markedReceivedCode(entry.qrCode)}</div>
      </td>
      <td role="cell" class="result-cell">
        <div class="status ${look.tone}" title=${receivedQrStatusDetail(entry)}>
          <span class="icon">${look.icon}</span>
          <span>${receivedQrStatusLabel(entry.status, entry.outputMode)}</span>
          ${again !== undefined
            ? html`<span class="again" title="Получено повторно" aria-label="Получено повторно: ${again}">${again}</span>`
            : nothing}
        </div>
      </td>
      <td role="cell" class="actions-cell">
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
