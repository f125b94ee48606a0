import '@material/web/button/text-button.js';
import '@material/web/iconbutton/icon-button.js';
import { LitElement, css, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { privacyUri, serviceHostProvider, siteUri } from '../core/service_host.js';
import { icon } from '../ui/icons.js';
import { visuallyHidden } from '../ui/shared_styles.js';
import { registry } from './registry.js';

/// The product bar at the top of every screen: the site link, the privacy link and the early-access badge.
/// In a browser a link opens as an ordinary link in a new tab (target=_blank, which implies noopener), so
/// there is no opening that can fail and no notice for it.
@customElement('qp-product-status-header')
export class ProductStatusHeader extends LitElement {
  static styles = [
    visuallyHidden,
    css`
      :host {
        display: flex;
        align-items: center;
        justify-content: flex-end;
        gap: 4px;
        min-height: 48px;
        padding: 0 8px;
        box-sizing: border-box;
        border-bottom: 1px solid var(--md-sys-color-outline-variant);
        background: var(--md-sys-color-surface);
      }
      md-text-button,
      md-icon-button {
        flex: none;
      }
      md-text-button {
        min-height: 48px;
      }
      .badge {
        flex: 0 1 auto;
        min-width: 0;
        white-space: nowrap;
        overflow: hidden;
        text-overflow: ellipsis;
        padding: 4px 10px;
        border-radius: 999px;
        background: var(--md-sys-color-tertiary-container);
        color: var(--md-sys-color-on-tertiary-container);
        font: 500 0.75rem/1.33 var(--md-ref-typeface-plain);
      }
      .icon {
        flex: none;
      }
    `,
  ];

  render() {
    const host = registry.read(serviceHostProvider);
    return html`
      <md-text-button href=${siteUri(host)} target="_blank"
        >${host}<span slot="icon">${icon('openInNew', 18)}</span></md-text-button
      >
      <md-icon-button
        href=${privacyUri(host)}
        target="_blank"
        aria-label="Политика конфиденциальности"
        title="Политика конфиденциальности"
        >${icon('privacyTip')}</md-icon-button
      >
      <span class="badge" aria-hidden="true">Ранний доступ · тестовая версия</span>
      <span class="visually-hidden"
        >Ранний доступ. Версия находится в тестировании и ещё не является стабильным релизом.</span
      >
    `;
  }
}
