import '@material/web/button/filled-button.js';
import '@material/web/iconbutton/icon-button.js';
import '../../ui/title_bar.js';
import { LitElement, css, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { registry } from '../../app/registry.js';
import { routerProvider } from '../../app/router.js';
import { Watch } from '../../base/watch.js';
import { connectionProvider } from '../../core/connection_provider.js';
import { markedReceivedCode } from './received_code_marks.js';
import { icons } from './receiver_icons.js';
import { receiverStyles } from './receiver_styles.js';
import { encodeUidQr, uidQrSide } from './uid_qr_code.js';

/// The receiver's first screen ("/uid"): this device's UID as a QR code for the source's camera and as
/// text to select or copy, and the way on to the output mode screen.
@customElement('qp-uid-screen')
export class UidScreen extends LitElement {
  readonly #connection = registry.read(connectionProvider);
  /// The last UID drawn and its symbol: a new connection state redraws the code only for a new UID.
  #drawn?: { uid: string; path: string };

  constructor() {
    super();
    new Watch(this, [this.#connection]);
  }

  static styles = [
    receiverStyles,
    css`
      :host {
        display: flex;
        flex-direction: column;
        height: 100%;
        overflow: auto;
      }
      .card {
        box-sizing: border-box;
        width: min(520px, 100% - 32px);
        margin: 24px auto;
        padding: 24px;
        display: flex;
        flex-direction: column;
        gap: 16px;
        text-align: center;
        border-radius: 12px;
        background: var(--md-sys-color-surface-container-low, #f7f2fa);
        border: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
      }
      h2 {
        margin: 0;
        font: var(--md-sys-typescale-headline-small-font, 400 1.5rem/1.35 Roboto, sans-serif);
      }
      p {
        margin: 0;
        color: var(--md-sys-color-on-surface-variant, #49454f);
      }
      .qr {
        align-self: center;
        padding: 8px;
        border-radius: 12px;
        background: #fff;
        border: 1px solid var(--md-sys-color-outline-variant, #cac4d0);
        line-height: 0;
      }
      .qr svg {
        width: 240px;
        height: 240px;
      }
      .uid {
        display: flex;
        align-items: center;
        justify-content: center;
        gap: 4px;
      }
      .uid-text {
        font-size: 12px;
        user-select: text;
        min-width: 0;
      }
      .uid .icon {
        width: 18px;
        height: 18px;
      }
      .missing {
        padding: 16px;
        border-radius: 12px;
        background: var(--md-sys-color-error-container, #f9dedc);
        color: var(--md-sys-color-on-error-container, #410e0b);
      }
      md-filled-button {
        --md-filled-button-container-height: 48px;
      }
      md-filled-button .icon {
        width: 18px;
        height: 18px;
      }
    `,
  ];

  render() {
    const uid = this.#connection.value.uid ?? '';
    const hasUid = uid.length > 0;
    return html`<qp-title-bar heading="Приёмник" back="/start"></qp-title-bar>
      <div class="card">
        <h2>Подключение источника</h2>
        <p>Покажите этот QR-код устройству-источнику. В нём находится публичный UID этого устройства.</p>
        ${hasUid
          ? html`<div class="qr">
                <svg
                  role="img"
                  aria-label="QR-код публичного UID устройства"
                  viewBox="0 0 ${uidQrSide} ${uidQrSide}"
                  shape-rendering="crispEdges"
                >
                  <rect width=${uidQrSide} height=${uidQrSide} fill="#fff"></rect>
                  <path fill="#000" d=${this.#pathOf(uid)}></path>
                </svg>
              </div>
              <div class="uid">
                <span class="uid-text outside-text">UID: ${markedReceivedCode(uid)}</span>
                <md-icon-button
                  title="Скопировать UID"
                  aria-label="Скопировать UID"
                  @click=${() => void navigator.clipboard?.writeText(uid).catch(() => {})}
                  ><span class="icon">${icons.contentCopy}</span></md-icon-button
                >
              </div>`
          : html`<div class="missing" role="alert">Сервер не вернул UID устройства.</div>`}
        <md-filled-button trailing-icon ?disabled=${!hasUid} @click=${() => registry.read(routerProvider).go('/mode')}>
          Продолжить
          <span slot="icon" class="icon">${icons.arrowForward}</span>
        </md-filled-button>
      </div>`;
  }

  #pathOf(uid: string): string {
    if (this.#drawn?.uid !== uid) this.#drawn = { uid, path: encodeUidQr(uid).path };
    return this.#drawn.path;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'qp-uid-screen': UidScreen;
  }
}
