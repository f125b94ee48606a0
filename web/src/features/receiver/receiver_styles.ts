import { css } from 'lit';

/// What the receiver screens share: icon sizes, 48-pixel icon buttons and the tooltip wrapper of a
/// disabled button (a disabled button takes no pointer, so the wrapper carries its tooltip).
export const receiverStyles = css`
  svg {
    display: block;
    width: 100%;
    height: 100%;
  }
  .icon {
    display: inline-block;
    flex: none;
    width: 24px;
    height: 24px;
  }
  md-icon-button,
  md-filled-tonal-icon-button {
    --md-icon-button-state-layer-height: 48px;
    --md-icon-button-state-layer-width: 48px;
    --md-filled-tonal-icon-button-container-height: 48px;
    --md-filled-tonal-icon-button-container-width: 48px;
  }
  .tooltip {
    display: inline-flex;
    flex: none;
  }
  /* Outside text keeps its own direction without turning what is around it. */
  .outside-text {
    unicode-bidi: plaintext;
    overflow-wrap: anywhere;
  }
`;
