import '@material/web/iconbutton/icon-button.js';
import '@material/web/progress/circular-progress.js';
import { css, html, type LitElement } from 'lit';
import { icon } from './icons.js';

export const cameraErrorText = 'Не удалось открыть камеру. Проверьте разрешение на её использование.';

/// The camera element and its decoder load with the first camera page, not with the app.
let cameraModule: Promise<unknown> | undefined;
export function loadCameraScanner(): Promise<unknown> {
  cameraModule ??= import('../../scan/camera_code_scanner.js').catch((error: unknown) => {
    cameraModule = undefined; // a failed fetch may succeed on the next page
    throw error;
  });
  return cameraModule;
}

/// A camera page covers the screen that opened it, as a modal dialog named by its heading.
export function markAsModalPage(page: HTMLElement, heading: string): void {
  page.setAttribute('role', 'dialog');
  page.setAttribute('aria-modal', 'true');
  page.setAttribute('aria-label', heading);
}

/// Puts the focus on the page's close control once that has rendered, so Escape and screen readers start
/// on the page rather than on the screen below.
export async function focusCloseControl(root: ParentNode): Promise<void> {
  const button = root.querySelector<LitElement>('.page-header md-icon-button');
  await button?.updateComplete;
  button?.focus();
}

/// The title bar of a camera page: its heading and the close control (closes without a code).
export function cameraPageHeader(heading: string, onClose: () => void) {
  return html`<header class="page-header">
    <md-icon-button aria-label="Закрыть" @click=${onClose}>${icon('close')}</md-icon-button>
    <h1>${heading}</h1>
  </header>`;
}

/// Black with a progress indicator: the camera is not there yet.
export function cameraPlaceholder() {
  return html`<div class="placeholder">
    <md-circular-progress indeterminate aria-label="Камера запускается"></md-circular-progress>
  </div>`;
}

export const cameraPageStyles = css`
  .content {
    box-sizing: border-box;
    width: 100%;
    max-width: 552px;
    margin: 0 auto;
    padding: 16px;
    display: flex;
    flex-direction: column;
    gap: 16px;
  }
  .page-header {
    display: flex;
    align-items: center;
    gap: 4px;
    min-height: 56px;
    padding: 0 8px;
    background: var(--md-sys-color-surface-container, #f3f3f7);
    flex: none;
  }
  .page-header h1 {
    margin: 0 8px;
    font: var(--md-sys-typescale-title-large-font, 500 1.25rem/1.4 Roboto, sans-serif);
  }
  .page-header md-icon-button {
    --md-icon-button-state-layer-width: 48px;
    --md-icon-button-state-layer-height: 48px;
    width: 48px;
    height: 48px;
  }
  .placeholder {
    display: flex;
    align-items: center;
    justify-content: center;
    background: #000;
    --md-circular-progress-active-indicator-color: #fff;
  }
`;
