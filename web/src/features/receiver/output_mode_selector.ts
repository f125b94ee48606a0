import '@material/web/progress/circular-progress.js';
import { LitElement, type SVGTemplateResult, css, html, nothing } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import type { ReceiverOutputMode } from './received_qr_entry.js';
import { icons } from './receiver_icons.js';
import type { ReceiverOutputState } from './receiver_output_provider.js';
import { receiverStyles } from './receiver_styles.js';

interface ModeCard {
  readonly mode: ReceiverOutputMode;
  readonly icon: SVGTemplateResult;
  readonly title: string;
  readonly subtitle: string;
}

/// Where there is no output (the browser) only "Ничего не делать" can be chosen; the other three stay in
/// view, disabled, saying where they work.
const unsupportedSubtitle = 'Только Windows, Linux и macOS';
const cards: readonly ModeCard[] = [
  { mode: 'none', icon: icons.inventory, title: 'Ничего не делать', subtitle: 'Только добавить код в таблицу' },
  { mode: 'keyboard', icon: icons.keyboard, title: 'Клавиатура', subtitle: unsupportedSubtitle },
  { mode: 'serialPort', icon: icons.cable, title: 'COM-порт', subtitle: unsupportedSubtitle },
  { mode: 'nativeApi', icon: icons.code, title: '1С Native API', subtitle: unsupportedSubtitle },
];

/// The output mode selector: a loading line while the settings are read, then the heading and the mode
/// cards (four, three, two or one per row as the width allows). Tapping a card asks for its mode through
/// the `select-mode` event.
@customElement('qp-output-mode-selector')
export class OutputModeSelector extends LitElement {
  @property({ attribute: false }) state!: ReceiverOutputState;

  static styles = [
    receiverStyles,
    css`
      :host {
        display: block;
        container-type: inline-size;
        padding: 16px;
        border-radius: 12px;
        background: var(--md-sys-color-surface-container-low, #f7f2fa);
        border: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
      }
      .loading {
        display: flex;
        align-items: center;
        gap: 12px;
        min-height: 48px;
      }
      md-circular-progress {
        --md-circular-progress-size: 24px;
      }
      h2 {
        margin: 0 0 12px;
        font: var(--md-sys-typescale-title-medium-font, 500 1rem/1.5 Roboto, sans-serif);
      }
      .cards {
        display: grid;
        gap: 12px;
        grid-template-columns: 1fr;
      }
      @container (min-width: 520px) {
        .cards {
          grid-template-columns: repeat(2, 1fr);
        }
      }
      @container (min-width: 820px) {
        .cards {
          grid-template-columns: repeat(3, 1fr);
        }
      }
      @container (min-width: 1040px) {
        .cards {
          grid-template-columns: repeat(4, 1fr);
        }
      }
      button {
        display: flex;
        align-items: center;
        gap: 12px;
        min-height: 72px;
        padding: 8px 12px 8px 16px;
        border-radius: 12px;
        border: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
        background: var(--md-sys-color-surface-container-highest, #e6e0e9);
        color: var(--md-sys-color-on-surface, #1d1b20);
        font: inherit;
        text-align: start;
        cursor: pointer;
        transition:
          background-color 200ms,
          border-color 200ms,
          color 200ms;
      }
      button:hover:enabled {
        background: var(--md-sys-color-surface-container-high, #ece6f0);
      }
      button:focus-visible {
        outline: 2px solid var(--md-sys-color-primary, #6750a4);
        outline-offset: 2px;
      }
      button[aria-checked='true'] {
        border: 2px solid var(--md-sys-color-primary, #6750a4);
        /* One pixel less padding keeps the content where it was under the thinner border. */
        padding: 7px 11px 7px 15px;
        background: var(--md-sys-color-secondary-container, #e8def8);
      }
      button:disabled {
        cursor: default;
      }
      .mode-icon {
        color: var(--md-sys-color-primary, #6750a4);
      }
      .texts {
        flex: 1;
        min-width: 0;
        display: flex;
        flex-direction: column;
        gap: 2px;
      }
      .title {
        font-weight: 500;
        font-size: 15px;
      }
      .subtitle {
        font-size: 12px;
        color: var(--md-sys-color-on-surface-variant, #49454f);
      }
      button:disabled .mode-icon,
      button:disabled .title,
      button:disabled .subtitle {
        color: var(--md-sys-color-on-surface, #1d1b20);
        opacity: 0.38;
      }
      .check {
        color: var(--md-sys-color-primary, #6750a4);
      }
    `,
  ];

  render() {
    if (this.state.isLoadingSettings) {
      return html`<div class="loading" role="status">
        <md-circular-progress indeterminate aria-label="Загрузка настроек приёмника…"></md-circular-progress>
        <span>Загрузка настроек приёмника…</span>
      </div>`;
    }
    return html`<h2 id="heading">Что делать после получения?</h2>
      <div class="cards" role="radiogroup" aria-labelledby="heading">
        ${cards.map((card) => this.#card(card))}
      </div>`;
  }

  #card(card: ModeCard) {
    const selected = this.state.mode === card.mode;
    const enabled = card.mode === 'none' || this.state.isOutputSupported;
    return html`<button
      role="radio"
      aria-checked=${selected ? 'true' : 'false'}
      ?disabled=${!enabled}
      @click=${() => this.dispatchEvent(new CustomEvent('select-mode', { detail: card.mode }))}
    >
      <span class="icon mode-icon">${card.icon}</span>
      <span class="texts">
        <span class="title">${card.title}</span>
        <span class="subtitle">${card.subtitle}</span>
      </span>
      ${selected ? html`<span class="icon check">${icons.checkCircle}</span>` : nothing}
    </button>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-output-mode-selector': OutputModeSelector;
  }
}
