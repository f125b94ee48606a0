import '@material/web/button/filled-button.js';
import '@material/web/button/outlined-button.js';
import '@material/web/progress/circular-progress.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement, query, state } from 'lit/decorators.js';
import { live } from 'lit/directives/live.js';
import { registry } from '../../app/registry.js';
import { Watch } from '../../base/watch.js';
import '../../ui/title_bar.js';
import { icon } from './icons.js';
import { outlinedField, outlinedFieldStyles } from './outlined_field.js';
import { ScannerController } from './scanner_controller.js';
import type { SentCodeHistoryEntry } from './sent_code_history_entry.js';
import './sent_code_history_card.js';
import { sentCodeHistoryProvider } from './sent_code_history_provider.js';
import { cardStyles, screenStyles, statusColours } from './sender_styles.js';
import { targetUidProvider } from './target_uid_provider.js';

/// Where the sender types, scans and sends codes to the selected receiver, above the shared history.
@customElement('qp-scanner-screen')
export class ScannerScreen extends LitElement {
  #controller = new ScannerController(registry);
  #stopWatchingController: (() => void) | undefined;
  #targetUid = registry.read(targetUidProvider);
  #history = registry.read(sentCodeHistoryProvider);

  @state() private cameraPageOpen = false;
  @query('#camera') private cameraButton!: HTMLElement;
  #cameraPageClosed: ((code: string | undefined) => void) | undefined;

  static styles = [
    screenStyles,
    cardStyles,
    statusColours,
    outlinedFieldStyles,
    css`
      .receiver {
        margin: 0;
        text-align: center;
        overflow-wrap: anywhere;
      }
      .card {
        --qp-field-label-background: var(--md-sys-color-surface-container-low, #f5f5fa);
        display: flex;
        flex-direction: column;
        gap: 12px;
      }
      .actions {
        display: flex;
        flex-wrap: wrap;
        gap: 12px;
      }
      .actions > * {
        flex: 1 1 200px;
      }
      md-filled-button md-circular-progress {
        --md-circular-progress-size: 18px;
        --md-circular-progress-active-indicator-color: currentColor;
      }
      .success {
        display: flex;
        align-items: center;
        justify-content: center;
        gap: 8px;
        min-height: 24px;
        font-weight: 500;
        opacity: 0;
        transition: opacity 200ms;
      }
      .success.visible {
        opacity: 1;
      }
      .error-text {
        margin: 0;
        text-align: center;
        overflow-wrap: anywhere;
        white-space: pre-line;
      }
    `,
  ];

  constructor() {
    super();
    new Watch(this, [this.#targetUid, this.#history]);
  }

  /// The state of this screen instance's deliveries.
  get controller(): ScannerController {
    return this.#controller;
  }

  connectedCallback(): void {
    super.connectedCallback();
    // Shown again after it was taken off the page (the status screens stood in for it): start afresh.
    if (this.#controller.isClosed) this.#controller = new ScannerController(registry);
    this.#stopWatchingController = this.#controller.subscribe(() => this.requestUpdate());
  }

  disconnectedCallback(): void {
    super.disconnectedCallback();
    this.#stopWatchingController?.();
    this.#controller.dispose();
  }

  render() {
    const state = this.controller.state;
    const targetUid = this.#targetUid.value;
    const rows = Math.min(5, Math.max(2, state.input.split('\n').length));
    return html`<qp-title-bar heading="Источник" back="/target"></qp-title-bar>
      <div class="content" ?inert=${this.cameraPageOpen}>
        <div class="card">
          <div class="hero">
            ${icon('barcode', 56)}
            <h2>Отправка данных кода</h2>
          </div>
          <p class="receiver">
            ${targetUid === undefined ? 'Получатель не выбран' : `UID получателя: ${targetUid}`}
          </p>
          ${outlinedField({
            id: 'code',
            label: 'Данные кода',
            error: state.inputError,
            control: html`<textarea
              id="code"
              rows=${rows}
              placeholder="Отсканируйте QR, Data Matrix, штрихкод или введите данные"
              autocomplete="off"
              autocapitalize="off"
              autocorrect="off"
              spellcheck="false"
              aria-describedby="code-supporting"
              aria-invalid=${state.inputError !== undefined ? 'true' : 'false'}
              ?disabled=${state.isSending}
              .value=${live(state.input)}
              @input=${(event: Event) => this.controller.setInput((event.target as HTMLTextAreaElement).value)}
            ></textarea>`,
          })}
          <div class="actions">
            <md-outlined-button id="camera" ?disabled=${state.isSending} @click=${this.scanQrCode}
              >${icon('camera', 18, 'icon')}Сканировать камерой</md-outlined-button
            >
            <md-filled-button ?disabled=${state.isSending} @click=${() => void this.controller.send()}>
              ${state.isSending
                ? html`<md-circular-progress slot="icon" indeterminate aria-label="Отправка"></md-circular-progress>Ждём подтверждение…`
                : html`${icon('send', 18, 'icon')}Отправить`}
            </md-filled-button>
          </div>
          <div class="success ${state.isSuccessVisible ? 'visible' : ''}" role="status">
            ${state.isSuccessVisible ? html`${icon('checkCircle')}Доставлено` : nothing}
          </div>
          ${state.errorText !== undefined ? html`<p class="error-text" role="alert">${state.errorText}</p>` : nothing}
        </div>
        <qp-sent-code-history-card
          .history=${this.#history.value}
          ?sending=${state.isSending}
          .repeatingSentAt=${state.repeatingSentAt}
          @repeat-entry=${(event: CustomEvent<SentCodeHistoryEntry>) =>
            void this.controller.repeatHistoryEntry(event.detail)}
          @retry=${() => this.#history.invalidate()}
        ></qp-sent-code-history-card>
      </div>
      ${this.cameraPageOpen
        ? html`<qp-qr-scanner-screen
            heading="Сканирование кода"
            .autoSendAction=${(code: string) => this.controller.sendScannedCodeAutomatically(code)}
            @page-closed=${(event: CustomEvent<{ code?: string }>) => this.#cameraPageClosed?.(event.detail.code)}
          ></qp-qr-scanner-screen>`
        : nothing}`;
  }

  /// Opens the camera page over the screen; a code it gives back goes into the field, not yet sent.
  scanQrCode = async (): Promise<void> => {
    if (this.controller.state.isSending) return;
    const page = import('../qr_scanner_screen.js');
    this.cameraPageOpen = true;
    await page;
    const code = await new Promise<string | undefined>((resolve) => (this.#cameraPageClosed = resolve));
    this.#cameraPageClosed = undefined;
    this.cameraPageOpen = false;
    if (!this.isConnected || this.controller.isClosed) return;
    await this.updateComplete;
    this.cameraButton?.focus();
    if (code !== undefined) this.controller.acceptCameraCode(code);
  };
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-scanner-screen': ScannerScreen;
  }
}
