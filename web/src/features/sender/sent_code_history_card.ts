import '@material/web/button/text-button.js';
import '@material/web/iconbutton/filled-tonal-icon-button.js';
import '@material/web/progress/circular-progress.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { repeat } from 'lit/directives/repeat.js';
import { loading, type AsyncValue } from './async_value.js';
import { icon } from './icons.js';
import type { SentCodeHistoryEntry } from './sent_code_history_entry.js';
import { cardStyles, statusColours } from './sender_styles.js';

const controlCharacterMarks: ReadonlyArray<readonly [string, string]> = [
  ['\t', '<TAB>'],
  ['\n', '<LF>'],
  ['\r', '<CR>'],
  ['\x1c', '<FS>'],
  ['\x1d', '<GS>'],
  ['\x1e', '<RS>'],
  ['\x1f', '<US>'],
];

/// The code with its control characters shown as marks; for display only.
export function visibleCodeValue(text: string): string {
  return controlCharacterMarks.reduce((shown, [character, mark]) => shown.split(character).join(mark), text);
}

/// dd.MM.yyyy HH:mm:ss in local time.
export function formatHistoryDate(micros: number): string {
  const date = new Date(Math.floor(micros / 1000));
  const two = (value: number) => String(value).padStart(2, '0');
  return (
    `${two(date.getDate())}.${two(date.getMonth() + 1)}.${date.getFullYear()} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

/// The shared history of sent codes on the scanner screen. It keeps no state of its own: rows are keyed by
/// code value, so a recorded attempt moves or adds one row and leaves the others in place.
/// Events: `repeat-entry` (detail: the entry) and `retry`.
@customElement('qp-sent-code-history-card')
export class SentCodeHistoryCard extends LitElement {
  @property({ attribute: false }) history: AsyncValue<readonly SentCodeHistoryEntry[]> = loading;
  @property({ type: Boolean }) sending = false;
  @property({ attribute: false }) repeatingSentAt: number | undefined;

  static styles = [
    cardStyles,
    statusColours,
    css`
      header {
        display: flex;
        align-items: center;
        gap: 8px;
      }
      h2 {
        flex: 1;
        margin: 0;
        font: var(--md-sys-typescale-title-medium-font, 500 1rem/1.5 Roboto, sans-serif);
      }
      .count {
        color: var(--md-sys-color-on-surface-variant, #45464f);
      }
      .note {
        margin: 4px 0 8px;
        color: var(--md-sys-color-on-surface-variant, #45464f);
      }
      .centre {
        display: flex;
        justify-content: center;
        padding: 16px 0;
        text-align: center;
      }
      ul {
        list-style: none;
        margin: 0;
        padding: 0;
      }
      li {
        display: flex;
        align-items: center;
        gap: 12px;
        padding: 8px 0;
        min-height: 56px;
      }
      li + li {
        border-top: 1px solid var(--md-sys-color-outline-variant, #c6c5d0);
      }
      .text {
        flex: 1;
        min-width: 0;
      }
      .value {
        font-family: var(--qp-code-font, ui-monospace, monospace);
        overflow-wrap: anywhere;
        user-select: text;
        display: -webkit-box;
        -webkit-line-clamp: 2;
        -webkit-box-orient: vertical;
        overflow: hidden;
      }
      .status {
        font-size: 0.875rem;
      }
      .error {
        font-size: 0.875rem;
        color: var(--md-sys-color-on-surface-variant, #45464f);
        display: -webkit-box;
        -webkit-line-clamp: 2;
        -webkit-box-orient: vertical;
        overflow: hidden;
        overflow-wrap: anywhere;
      }
      md-filled-tonal-icon-button {
        --md-filled-tonal-icon-button-container-width: 48px;
        --md-filled-tonal-icon-button-container-height: 48px;
        flex: none;
      }
      md-circular-progress {
        --md-circular-progress-size: 24px;
      }
      md-text-button {
        min-height: 48px;
      }
    `,
  ];

  render() {
    const rows = this.history.kind === 'data' ? this.history.data : undefined;
    return html`<section aria-labelledby="history-title">
      <header>
        ${icon('history')}
        <h2 id="history-title">Общая история кодов</h2>
        ${rows ? html`<span class="count">${rows.length}</span>` : nothing}
      </header>
      <p class="note">Повторная отправка выполняется текущему получателю.</p>
      ${this.#body()}
    </section>`;
  }

  #body() {
    const history = this.history;
    switch (history.kind) {
      case 'loading':
        return html`<div class="centre"><md-circular-progress indeterminate aria-label="Загрузка"></md-circular-progress></div>`;
      case 'failed':
        return html`<div class="centre">
          <md-text-button @click=${() => this.dispatchEvent(new CustomEvent('retry'))}
            >${icon('refresh', 18, 'icon')}Не удалось загрузить. Повторить</md-text-button
          >
        </div>`;
      case 'data':
        if (history.data.length === 0)
          return html`<p class="centre">Здесь появятся успешные и ошибочные попытки отправки.</p>`;
        return html`<ul>
          ${repeat(
            history.data,
            (entry) => entry.value,
            (entry) => this.#row(entry),
          )}
        </ul>`;
    }
  }

  #row(entry: SentCodeHistoryEntry) {
    const failed = entry.status === 'failed';
    const repeating = this.repeatingSentAt === entry.sentAt;
    return html`<li class=${failed ? 'failed' : 'delivered'}>
      <span class="tone">${icon(failed ? 'error' : 'checkCircle')}</span>
      <div class="text">
        <div class="value">${visibleCodeValue(entry.value)}</div>
        <div class="status tone">${failed ? 'Ошибка' : 'Доставлено'} · ${formatHistoryDate(entry.sentAt)}</div>
        ${entry.error !== undefined ? html`<div class="error">${entry.error}</div>` : nothing}
      </div>
      <md-filled-tonal-icon-button
        title="Отправить повторно"
        aria-label="Отправить повторно"
        ?disabled=${this.sending}
        @click=${() => this.dispatchEvent(new CustomEvent('repeat-entry', { detail: entry }))}
      >
        ${repeating
          ? html`<md-circular-progress indeterminate aria-label="Отправка"></md-circular-progress>`
          : icon('replay')}
      </md-filled-tonal-icon-button>
    </li>`;
  }
}
