import { LitElement, css, html } from 'lit';
import { customElement, state } from 'lit/decorators.js';
import { trimText } from '../../core/uid_validator.js';
import {
  cameraErrorText,
  cameraPageHeader,
  cameraPageStyles,
  cameraPlaceholder,
  loadCameraScanner,
  focusCloseControl,
  markAsModalPage,
} from './camera_page_parts.js';
import { cameraAreaStyles, overlayPageStyles } from './sender_styles.js';

/// The page over the target screen that reads the receiver's QR code. It closes once, with the first
/// usable text or without one; the `page-closed` event carries `{ code?: string }`.
@customElement('qp-recipient-qr-scanner-screen')
export class RecipientQrScannerScreen extends LitElement {
  @state() private cameraReady = false;
  @state() private cameraFailed = false;
  @state() private hasReturnedCode = false;
  #closed = false;

  static styles = [
    overlayPageStyles,
    cameraAreaStyles,
    cameraPageStyles,
    css`
      p {
        margin: 0;
        text-align: center;
      }
      .frame {
        width: 240px;
        height: 240px;
        max-width: 80%;
        max-height: 80%;
      }
      @media (orientation: landscape) and (max-height: 560px) {
        .camera {
          width: min(100%, 520px, calc(100dvh - 150px));
        }
      }
    `,
  ];

  connectedCallback(): void {
    super.connectedCallback();
    markAsModalPage(this, 'Сканирование QR-кода');
    this.addEventListener('keydown', this.#onKeyDown);
    loadCameraScanner().then(
      () => (this.cameraReady = true),
      () => (this.cameraFailed = true),
    );
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    this.removeEventListener('keydown', this.#onKeyDown);
    this.#closed = true;
  }

  firstUpdated(): void {
    void focusCloseControl(this.renderRoot);
  }

  render() {
    return html`${cameraPageHeader('Сканирование QR-кода', () => this.#close(undefined))}
      <div class="content">
        <p>Наведите камеру на QR-код устройства-приёмника</p>
        <div class="camera">${this.#camera()}</div>
      </div>`;
  }

  #camera() {
    if (this.cameraFailed) return html`<div class="camera-error" role="alert">${cameraErrorText}</div>`;
    if (!this.cameraReady) return cameraPlaceholder();
    return html`<qp-camera-scanner
        aria-label="Камера"
        .formats=${['QRCode']}
        .active=${!this.hasReturnedCode}
        @code-detected=${this.#onCode}
        @camera-error=${() => (this.cameraFailed = true)}
      ></qp-camera-scanner>
      <div class="frame"></div>`;
  }

  #onCode(event: CustomEvent<{ text: string }>) {
    const text = trimText(event.detail?.text ?? '');
    if (this.hasReturnedCode || text === '') return;
    this.hasReturnedCode = true;
    this.#close(text);
  }

  #onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') this.#close(undefined);
  };

  #close(code: string | undefined) {
    if (this.#closed) return;
    this.#closed = true;
    this.dispatchEvent(new CustomEvent('page-closed', { detail: { code } }));
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-recipient-qr-scanner-screen': RecipientQrScannerScreen;
  }
}
