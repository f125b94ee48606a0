import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';

/// Placeholder until the screen is built.
@customElement('qp-uid-screen')
export class Placeholder extends LitElement {
  render() {
    return html`<p>uid</p>`;
  }
}
