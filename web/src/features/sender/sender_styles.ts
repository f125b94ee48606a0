import { css } from 'lit';

/// The sender's screens: one centred column, at most 560 px wide, that scrolls as a whole.
export const screenStyles = css`
  :host {
    display: flex;
    flex-direction: column;
    min-height: 100%;
  }
  .content {
    box-sizing: border-box;
    width: 100%;
    max-width: 592px;
    margin: 0 auto;
    padding: 16px;
    display: flex;
    flex-direction: column;
    gap: 16px;
  }
  .hero {
    display: flex;
    flex-direction: column;
    align-items: center;
    text-align: center;
    gap: 8px;
  }
  .hero h2 {
    margin: 0;
    font: var(--md-sys-typescale-headline-small-font, 400 1.5rem/1.33 Roboto, sans-serif);
  }
  .hero p {
    margin: 0;
    color: var(--md-sys-color-on-surface-variant, #45464f);
  }
  .hero .icon {
    color: var(--md-sys-color-primary, #3f51b5);
  }
  md-filled-button,
  md-outlined-button,
  md-filled-tonal-button,
  md-text-button {
    min-height: 48px;
  }
  md-outlined-text-field {
    width: 100%;
  }
`;

/// A flat card (no shadow: a software renderer repaints the whole window for each).
export const cardStyles = css`
  :host {
    display: block;
  }
  section,
  .card {
    box-sizing: border-box;
    padding: 16px;
    border-radius: 12px;
    background: var(--md-sys-color-surface-container-low, #f5f5fa);
    border: 1px solid var(--md-sys-color-outline-variant, #c6c5d0);
  }
`;

/// Green for delivered, the theme's error colour for failed.
export const statusColours = css`
  .delivered .tone,
  .success {
    color: var(--qp-success-color, #2e7d32);
  }
  .failed .tone,
  .error-text {
    color: var(--md-sys-color-error, #ba1a1a);
  }
`;

/// The camera area of both camera pages: at most 520 by 520, rounded, the image covering it.
export const cameraAreaStyles = css`
  .camera {
    position: relative;
    width: 100%;
    max-width: 520px;
    aspect-ratio: 1;
    max-height: 520px;
    margin: 0 auto;
    border-radius: 20px;
    overflow: hidden;
    background: #000;
  }
  .camera > * {
    position: absolute;
    inset: 0;
  }
  qp-camera-scanner {
    width: 100%;
    height: 100%;
  }
  .frame {
    inset: auto;
    top: 50%;
    left: 50%;
    transform: translate(-50%, -50%);
    box-sizing: border-box;
    border: 3px solid var(--md-sys-color-primary, #3f51b5);
    border-radius: 20px;
    pointer-events: none;
  }
  .camera-error {
    display: flex;
    align-items: center;
    justify-content: center;
    padding: 24px;
    text-align: center;
    background: var(--md-sys-color-error-container, #ffdad6);
    color: var(--md-sys-color-on-error-container, #410002);
  }
`;

/// A page opened over the current screen, covering the whole window until it closes.
export const overlayPageStyles = css`
  :host {
    position: fixed;
    inset: 0;
    z-index: 10;
    display: flex;
    flex-direction: column;
    background: var(--md-sys-color-surface, #fbf8ff);
    color: var(--md-sys-color-on-surface, #1b1b21);
    overflow-y: auto;
  }
`;
