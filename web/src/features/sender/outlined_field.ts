import { css, html, nothing, type TemplateResult } from 'lit';

/// An outlined text field built on the native element in the screen's own shadow root. (Material's text
/// field writes a `style` attribute on its inner input, which the page's Content-Security-Policy refuses.)
/// The label sits on the outline; under the field, the supporting line, or the error in its place.
export function outlinedField(options: {
  id: string;
  label: string;
  supportingText?: string;
  error?: string;
  leadingIcon?: TemplateResult;
  control: TemplateResult;
}): TemplateResult {
  const { id, label, supportingText, error, leadingIcon, control } = options;
  const below = error ?? supportingText;
  return html`<div class="field ${error !== undefined ? 'invalid' : ''}">
    <div class="outline">
      <label for=${id}>${label}</label>
      ${leadingIcon ?? nothing}${control}
    </div>
    <div class="supporting" id="${id}-supporting" aria-live="polite">${below ?? ''}</div>
  </div>`;
}

export const outlinedFieldStyles = css`
  .field {
    --qp-field-colour: var(--md-sys-color-outline, #767680);
    display: flex;
    flex-direction: column;
    gap: 4px;
  }
  .field.invalid {
    --qp-field-colour: var(--md-sys-color-error, #ba1a1a);
  }
  .outline {
    position: relative;
    display: flex;
    align-items: flex-start;
    gap: 12px;
    padding: 0 12px;
    border: 1px solid var(--qp-field-colour);
    border-radius: 4px;
    color: var(--md-sys-color-on-surface-variant, #45464f);
  }
  .outline:focus-within {
    border-color: var(--md-sys-color-primary, #3f51b5);
    box-shadow: inset 0 0 0 1px var(--md-sys-color-primary, #3f51b5);
  }
  .field.invalid .outline:focus-within {
    border-color: var(--qp-field-colour);
    box-shadow: inset 0 0 0 1px var(--qp-field-colour);
  }
  .outline > .icon {
    flex: none;
    margin-top: 16px;
  }
  label {
    position: absolute;
    top: -0.6rem;
    left: 8px;
    padding: 0 4px;
    font-size: 0.75rem;
    line-height: 1rem;
    background: var(--qp-field-label-background, var(--md-sys-color-surface, #fbf8ff));
    color: var(--md-sys-color-on-surface-variant, #45464f);
  }
  .field.invalid label {
    color: var(--qp-field-colour);
  }
  .outline:focus-within label {
    color: var(--md-sys-color-primary, #3f51b5);
  }
  .field.invalid .outline:focus-within label {
    color: var(--qp-field-colour);
  }
  input,
  textarea {
    flex: 1;
    min-width: 0;
    min-height: 54px;
    box-sizing: border-box;
    margin: 0;
    padding: 16px 0;
    border: none;
    outline: none;
    background: transparent;
    color: var(--md-sys-color-on-surface, #1b1b21);
    font: inherit;
    font-size: 1rem;
    line-height: 1.5rem;
  }
  textarea {
    resize: none;
    overflow-wrap: anywhere;
  }
  input:disabled,
  textarea:disabled {
    color: color-mix(in srgb, var(--md-sys-color-on-surface, #1b1b21) 38%, transparent);
  }
  ::placeholder {
    color: var(--md-sys-color-on-surface-variant, #45464f);
    opacity: 1;
  }
  .supporting {
    min-height: 1rem;
    padding: 0 16px;
    font-size: 0.75rem;
    line-height: 1rem;
    color: var(--md-sys-color-on-surface-variant, #45464f);
  }
  .field.invalid .supporting {
    color: var(--qp-field-colour);
  }
`;
