import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';

/// Placeholder until the screen is built.
@customElement('qp-output-mode-screen')
export class Placeholder extends LitElement {
  render() {
    return html`<p>mode</p>`;
  }
}
