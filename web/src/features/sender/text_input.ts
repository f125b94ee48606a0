import type { LitElement } from 'lit';

/// Material's text field does not pass these on to its inner input: codes and UIDs are typed exactly,
/// so the keyboard must not capitalise, correct or suggest.
export async function quietTextInput(
  field: LitElement | null | undefined,
  { enterKeyHint }: { enterKeyHint?: string } = {},
): Promise<void> {
  if (!field) return;
  await field.updateComplete;
  const input = field.shadowRoot?.querySelector('input, textarea');
  if (!input) return;
  input.setAttribute('autocapitalize', 'off');
  input.setAttribute('autocorrect', 'off');
  input.setAttribute('spellcheck', 'false');
  if (enterKeyHint) input.setAttribute('enterkeyhint', enterKeyHint);
}
