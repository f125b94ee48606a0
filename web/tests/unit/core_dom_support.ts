// jsdom's ElementInternals lacks the form methods Material's buttons call on creation. The tests that
// render screens check which parts are shown and their texts; the browser tests press the real buttons.
customElements.define('qp-internals-probe', class extends HTMLElement {});
const internals = Object.getPrototypeOf(document.createElement('qp-internals-probe').attachInternals());
for (const method of ['setFormValue', 'setValidity']) {
  if (typeof internals[method] !== 'function') internals[method] = () => {};
}

/// The text of the first match in an element's shadow tree, white space collapsed.
export function shadowText(host: Element, selector: string): string | undefined {
  return host.shadowRoot?.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();
}
