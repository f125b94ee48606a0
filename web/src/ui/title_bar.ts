import '@material/web/iconbutton/icon-button.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import { routerProvider } from '../app/router.js';
import { registry } from '../app/registry.js';

/// A screen's title bar; `back` names the fixed path its back arrow goes to (there is no back stack).
@customElement('qp-title-bar')
export class TitleBar extends LitElement {
  @property() heading = '';
  @property() back = '';

  static styles = css`
    :host {
      display: flex;
      align-items: center;
      gap: 4px;
      min-height: 56px;
      padding: 0 8px;
      background: var(--md-sys-color-surface-container, #f3f3f7);
    }
    h1 {
      font: var(--md-sys-typescale-title-large-font, 500 1.25rem/1.4 Roboto, sans-serif);
      margin: 0 8px;
      flex: 1;
      overflow-wrap: anywhere;
    }
    .back {
      font-size: 24px;
    }
  `;

  render() {
    return html`${this.back
        ? html`<md-icon-button aria-label="Назад" @click=${this.#goBack}
            ><span class="back" aria-hidden="true">&larr;</span></md-icon-button
          >`
        : nothing}
      <h1>${this.heading}</h1>
      <slot></slot>`;
  }

  #goBack() {
    registry.read(routerProvider).go(this.back);
  }
}
