import '@material/web/button/filled-button.js';
import { LitElement, css, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { registry } from '../app/registry.js';
import { routerProvider } from '../app/router.js';
import { icon } from '../ui/icons.js';
import '../ui/title_bar.js';

/// Where the user picks the role of this installation; choosing stores nothing, the role is the path.
@customElement('qp-start-screen')
export class StartScreen extends LitElement {
  static styles = css`
    :host {
      display: flex;
      flex-direction: column;
      min-height: 0;
    }
    .scroll {
      flex: 1;
      overflow: auto;
    }
    .column {
      box-sizing: border-box;
      max-width: 560px;
      margin: 0 auto;
      padding: 16px;
      display: flex;
      flex-direction: column;
      gap: 12px;
    }
    md-filled-button {
      min-height: 48px;
    }
  `;

  render() {
    return html`<qp-title-bar heading="Выберите режим"></qp-title-bar>
      <div class="scroll">
        <div class="column">
          <md-filled-button @click=${() => this.#go('/uid')}>Приемник</md-filled-button>
          <md-filled-button @click=${() => this.#go('/target')}>Источник</md-filled-button>
          <qp-supported-code-formats-card></qp-supported-code-formats-card>
        </div>
      </div>`;
  }

  #go(path: string) {
    registry.read(routerProvider).go(path);
  }
}

const supportedFormatsText =
  'QR Code, Data Matrix (включая GS1), EAN-8, EAN-13, UPC-A, UPC-E, Code 39, Code 93, Code 128, Codabar, ITF, ' +
  'PDF417 и Aztec.';
const cameraNoteText = 'Доступность распознавания камерой зависит от платформы и возможностей устройства.';

/// The code types this form reads; no controls.
@customElement('qp-supported-code-formats-card')
export class SupportedCodeFormatsCard extends LitElement {
  static styles = css`
    :host {
      display: block;
      margin-top: 12px;
      padding: 16px;
      border-radius: 12px;
      border: 1px solid var(--md-sys-color-outline-variant);
      background: var(--md-sys-color-surface-container-low);
    }
    .head {
      display: flex;
      align-items: center;
      gap: 12px;
      margin-bottom: 8px;
      color: var(--md-sys-color-primary);
    }
    h2 {
      margin: 0;
      font: 500 1rem/1.5 var(--md-ref-typeface-plain);
      color: var(--md-sys-color-on-surface);
    }
    p {
      margin: 0 0 8px;
      font: 400 0.875rem/1.43 var(--md-ref-typeface-plain);
    }
    .note {
      margin: 0;
      color: var(--md-sys-color-on-surface-variant);
    }
  `;

  render() {
    return html`<div class="head">${icon('qrCodeScanner')}<h2>Поддерживаемые типы кодов</h2></div>
      <p>${supportedFormatsText}</p>
      <p class="note">${cameraNoteText}</p>`;
  }
}
