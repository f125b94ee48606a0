import '@material/web/checkbox/checkbox.js';
import type { MdCheckbox } from '@material/web/checkbox/checkbox.js';
import '@material/web/progress/circular-progress.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement, property, state } from 'lit/decorators.js';
import { keyed } from 'lit/directives/keyed.js';
import { registry } from '../app/registry.js';
import { ALL_CODE_FORMATS } from '../scan/code_formats.js';
import {
  cameraErrorText,
  cameraPageHeader,
  cameraPageStyles,
  cameraPlaceholder,
  loadCameraScanner,
  focusCloseControl,
  markAsModalPage,
} from './sender/camera_page_parts.js';
import { icon } from './sender/icons.js';
import { QrScannerController } from './sender/qr_scanner_controller.js';
import { cameraAreaStyles, overlayPageStyles } from './sender/sender_styles.js';

const dataMatrixOnly: readonly string[] = ['DataMatrix'];

/// The camera page over the scanner screen: gives back the first code read, or with
/// "Отправлять без подтверждения" sends each new code at once and stays open. It closes once; the
/// `page-closed` event carries `{ code?: string }`.
@customElement('qp-qr-scanner-screen')
export class QrScannerScreen extends LitElement {
  @property() heading = '';
  /// Delivers a code; completes when delivered, fails with the failure otherwise.
  @property({ attribute: false }) autoSendAction: ((code: string) => Promise<void>) | undefined;

  @state() private cameraReady = false;
  @state() private cameraFailed = false;
  #controller: QrScannerController | undefined;
  #unwatch: (() => void) | undefined;

  static styles = [
    overlayPageStyles,
    cameraAreaStyles,
    cameraPageStyles,
    css`
      .camera {
        container-type: size;
      }
      .frame {
        width: min(70cqw, 300px);
        height: min(50cqh, 190px);
        transition:
          width 220ms,
          height 220ms;
      }
      .frame.square {
        width: min(68cqmin, 320px);
        height: min(68cqmin, 320px);
      }
      .hint {
        inset: 12px 16px auto;
        margin: 0;
        text-align: center;
        color: #fff;
        font-weight: 600;
        text-shadow: 0 1px 3px rgba(0, 0, 0, 0.9);
        pointer-events: none;
      }
      .busy,
      .done {
        display: flex;
        align-items: center;
        justify-content: center;
        background: rgba(0, 0, 0, 0.25);
        --md-circular-progress-active-indicator-color: #fff;
      }
      .done {
        color: var(--qp-success-color, #43a047);
        opacity: 0;
        transition: opacity 180ms;
        pointer-events: none;
      }
      .done.visible {
        opacity: 1;
      }
      .visually-hidden {
        position: absolute;
        width: 1px;
        height: 1px;
        overflow: hidden;
        clip-path: inset(50%);
        white-space: nowrap;
      }
      .options {
        display: flex;
        flex-direction: column;
        gap: 8px;
      }
      label {
        display: flex;
        align-items: flex-start;
        gap: 8px;
        min-height: 48px;
        cursor: pointer;
      }
      label .title {
        display: block;
        font-weight: 500;
        padding-top: 12px;
      }
      label .explanation {
        display: block;
        color: var(--md-sys-color-on-surface-variant, #45464f);
        font-size: 0.875rem;
      }
      md-checkbox {
        flex: none;
        margin: 12px;
      }
      .send-error {
        margin: 0;
        padding: 12px 16px;
        border-radius: 12px;
        text-align: center;
        white-space: pre-line;
        overflow-wrap: anywhere;
        background: var(--md-sys-color-error-container, #ffdad6);
        color: var(--md-sys-color-on-error-container, #410002);
      }
      @media (orientation: landscape) and (max-height: 560px) {
        .content {
          max-width: none;
          flex-direction: row;
          align-items: flex-start;
        }
        .camera {
          flex: none;
          width: min(50vw, 520px, calc(100dvh - 88px));
          margin: 0;
        }
        .options {
          flex: 1;
        }
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    const page = this;
    this.#controller ??= new QrScannerController(registry, {
      get autoSendAction() {
        return page.autoSendAction;
      },
      close: (code) => this.dispatchEvent(new CustomEvent('page-closed', { detail: { code } })),
    });
    const controller = this.#controller;
    this.#unwatch = controller.subscribe(() => this.requestUpdate());
    markAsModalPage(this, this.heading);
    this.addEventListener('keydown', this.#onKeyDown);
    loadCameraScanner().then(
      () => (this.cameraReady = true),
      () => (this.cameraFailed = true),
    );
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#unwatch?.();
    this.removeEventListener('keydown', this.#onKeyDown);
    // A delivery in flight goes on for the scanner screen; this page shows nothing more.
    this.#controller?.close();
  }

  firstUpdated(): void {
    void focusCloseControl(this.renderRoot);
  }

  render() {
    const controller = this.#controller;
    if (!controller) return nothing;
    const state = controller.state;
    const switchesLocked = state.isSending;
    return html`${cameraPageHeader(this.heading, () => controller.close())}
      <div class="content">
        <div class="camera">
          ${this.#camera(controller)}
          <div class="frame ${state.onlyDataMatrix ? 'square' : ''}"></div>
          ${state.onlyDataMatrix
            ? html`<p class="hint">
                Держите код в центре. Если экран бликует — немного наклоните его или уменьшите яркость.
              </p>`
            : nothing}
          ${state.isSending
            ? html`<div class="busy"><md-circular-progress indeterminate aria-label="Отправка"></md-circular-progress></div>`
            : nothing}
          <div class="done ${state.isSuccessVisible ? 'visible' : ''}" role="status">
            ${state.isSuccessVisible ? html`${icon('checkCircle', 96)}<span class="visually-hidden">Доставлено</span>` : nothing}
          </div>
        </div>
        <div class="options">
          <label>
            <md-checkbox
              touch-target="wrapper"
              .checked=${state.onlyDataMatrix}
              ?disabled=${state.isRestartingCamera || switchesLocked}
              @change=${(event: Event) => void controller.setOnlyDataMatrix((event.target as MdCheckbox).checked)}
            ></md-checkbox>
            <span>
              <span class="title">Сканировать только Data Matrix</span>
              <span class="explanation"
                >Улучшает распознавание Data Matrix с экрана: камера ищет только этот формат и использует
                оптимизированные настройки.</span
              >
            </span>
          </label>
          <label>
            <md-checkbox
              touch-target="wrapper"
              .checked=${state.autoSend}
              ?disabled=${switchesLocked}
              @change=${(event: Event) => controller.setAutoSend((event.target as MdCheckbox).checked)}
            ></md-checkbox>
            <span>
              <span class="title">Отправлять без подтверждения</span>
              <span class="explanation">После распознавания код сразу отправится получателю</span>
            </span>
          </label>
          ${state.errorText !== undefined
            ? html`<p class="send-error" role="alert">${state.errorText}\nУберите код из кадра и наведите камеру снова.</p>`
            : nothing}
        </div>
      </div>`;
  }

  #camera(controller: QrScannerController) {
    const state = controller.state;
    if (this.cameraFailed) return html`<div class="camera-error" role="alert">${cameraErrorText}</div>`;
    if (!this.cameraReady || state.isRestartingCamera) return cameraPlaceholder();
    // A new element for every change of formats: the old one lets the camera go when it leaves the page.
    return keyed(
      state.onlyDataMatrix,
      html`<qp-camera-scanner
        aria-label="Камера"
        .formats=${state.onlyDataMatrix ? dataMatrixOnly : ALL_CODE_FORMATS}
        .active=${!state.hasReturnedCode}
        tap-to-focus
        @code-detected=${(event: CustomEvent<{ text: string }>) => {
          if (!controller.handleDetection([event.detail?.text])) event.preventDefault();
        }}
        @camera-error=${() => (this.cameraFailed = true)}
      ></qp-camera-scanner>`,
    );
  }

  #onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') this.#controller?.close();
  };
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-qr-scanner-screen': QrScannerScreen;
  }
}
