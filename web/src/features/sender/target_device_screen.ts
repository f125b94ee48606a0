import '@material/web/button/filled-button.js';
import '@material/web/button/outlined-button.js';
import '@material/web/button/text-button.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement, query, state } from 'lit/decorators.js';
import { live } from 'lit/directives/live.js';
import { repeat } from 'lit/directives/repeat.js';
import { registry } from '../../app/registry.js';
import { routerProvider } from '../../app/router.js';
import { Watch } from '../../base/watch.js';
import { isValidUid, trimText } from '../../core/uid_validator.js';
import '../../ui/title_bar.js';
import { icon } from './icons.js';
import { outlinedField, outlinedFieldStyles } from './outlined_field.js';
import { receiverUidOfScannedText } from './pairing_link.js';
import { recentTargetUidsProvider } from './recent_target_uids_provider.js';
import { screenStyles } from './sender_styles.js';
import { targetUidProvider } from './target_uid_provider.js';

/// The field's message, or undefined when the text is a usable UID.
export function uidFieldError(text: string): string | undefined {
  if (trimText(text) === '') return 'Введите UID устройства-получателя';
  if (!isValidUid(text)) return 'UID должен быть корректным UUID';
  return undefined;
}

/// The sender's first screen: whom to send to, typed, picked from the recent receivers, or read from the
/// receiver's QR code.
@customElement('qp-target-device-screen')
export class TargetDeviceScreen extends LitElement {
  #recents = registry.read(recentTargetUidsProvider);

  @state() private uid = registry.read(targetUidProvider).value ?? '';
  @state() private uidError: string | undefined;
  @state() private qrPageOpen = false;
  @query('#scan') private scanButton!: HTMLElement;
  #qrPageClosed: ((code: string | undefined) => void) | undefined;

  static styles = [
    screenStyles,
    outlinedFieldStyles,
    css`
      .actions {
        display: flex;
        flex-wrap: wrap;
        gap: 12px;
      }
      .actions > * {
        flex: 1 1 200px;
      }
      .recent h3 {
        margin: 8px 0;
        font: var(--md-sys-typescale-title-small-font, 500 0.875rem/1.43 Roboto, sans-serif);
      }
      .recent ul {
        list-style: none;
        margin: 0;
        padding: 0;
        display: flex;
        flex-direction: column;
        gap: 4px;
      }
      .recent md-text-button {
        width: 100%;
        justify-content: flex-start;
      }
      .uid-text {
        display: block;
        overflow: hidden;
        text-overflow: ellipsis;
        white-space: nowrap;
        font-family: var(--qp-code-font, ui-monospace, monospace);
      }
    `,
  ];

  constructor() {
    super();
    new Watch(this, [this.#recents]);
  }

  render() {
    return html`<qp-title-bar heading="Источник" back="/start"></qp-title-bar>
      <div class="content" ?inert=${this.qrPageOpen}>
        <div class="hero">
          ${icon('phone', 64)}
          <h2>Кому отправлять данные?</h2>
          <p>Введите публичный UID устройства-приёмника или отсканируйте его QR-код.</p>
        </div>
        ${outlinedField({
          id: 'uid',
          label: 'UID получателя',
          supportingText: 'UUID из QR-кода устройства-приёмника',
          error: this.uidError,
          leadingIcon: icon('badge'),
          control: html`<input
            id="uid"
            type="text"
            autocomplete="off"
            autocapitalize="off"
            autocorrect="off"
            spellcheck="false"
            enterkeyhint="done"
            aria-describedby="uid-supporting"
            aria-invalid=${this.uidError !== undefined ? 'true' : 'false'}
            .value=${live(this.uid)}
            @input=${(event: Event) => (this.uid = (event.target as HTMLInputElement).value)}
            @keydown=${this.#onKeyDown}
          />`,
        })}
        <div class="actions">
          <md-outlined-button id="scan" @click=${this.scanQrCode}
            >${icon('qrScanner', 18, 'icon')}Сканировать QR-код</md-outlined-button
          >
          <md-filled-button trailing-icon @click=${this.continueToScanner}
            >Продолжить${icon('arrowForward', 18, 'icon')}</md-filled-button
          >
        </div>
        ${this.#recentUids()}
      </div>
      ${this.qrPageOpen
        ? html`<qp-recipient-qr-scanner-screen
            @page-closed=${(event: CustomEvent<{ code?: string }>) => this.#qrPageClosed?.(event.detail.code)}
          ></qp-recipient-qr-scanner-screen>`
        : nothing}`;
  }

  /// Validates the field; when valid, selects the receiver and opens the scanner.
  continueToScanner = (): void => {
    if (!this.#validate()) return;
    registry.read(targetUidProvider).select(this.uid);
    registry.read(routerProvider).go('/scanner');
  };

  selectRecentUid(uid: string): void {
    this.uid = uid;
    this.#validate();
  }

  /// Opens the QR page over the screen; a text read there goes into the field, not further.
  scanQrCode = async (): Promise<void> => {
    const page = import('./recipient_qr_scanner_screen.js');
    this.qrPageOpen = true;
    await page;
    const code = await new Promise<string | undefined>((resolve) => (this.#qrPageClosed = resolve));
    this.#qrPageClosed = undefined;
    this.qrPageOpen = false;
    if (!this.isConnected) return;
    await this.updateComplete;
    this.scanButton?.focus();
    if (code === undefined) return;
    this.uid = receiverUidOfScannedText(code, location.origin);
    this.#validate();
  };

  #recentUids() {
    const value = this.#recents.value;
    if (value.kind !== 'data' || value.data.length === 0) return nothing;
    return html`<section class="recent" aria-labelledby="recent-title">
      <h3 id="recent-title">Последние получатели</h3>
      <ul>
        ${repeat(
          value.data,
          (uid) => uid,
          (uid) =>
            html`<li>
              <md-text-button @click=${() => this.selectRecentUid(uid)}
                >${icon('history', 18, 'icon')}<span class="uid-text">${uid}</span></md-text-button
              >
            </li>`,
        )}
      </ul>
    </section>`;
  }

  #onKeyDown(event: KeyboardEvent) {
    if (event.key === 'Enter' && !event.isComposing) {
      event.preventDefault();
      this.continueToScanner();
    }
  }

  #validate(): boolean {
    this.uidError = uidFieldError(this.uid);
    return this.uidError === undefined;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-target-device-screen': TargetDeviceScreen;
  }
}
