import { LitElement, html } from 'lit';
import { customElement } from 'lit/decorators.js';

/// Placeholder root layout until it is built.
@customElement('quillpost-app')
export class QuillpostApp extends LitElement {
  render() {
    return html`<p>Quillpost</p>`;
  }
}
