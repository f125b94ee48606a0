import '@material/web/button/filled-button.js';
import { LitElement, css, html, nothing } from 'lit';
import { customElement, property } from 'lit/decorators.js';
import type { ClientMetadata, ClientPolicy } from '../core/relay_protocol.js';
import { icon } from '../ui/icons.js';

/// The strip under the product bar that says a newer build exists. Text and button share a row from
/// 560 px of width on; below that the button goes under the text, at the right.
@customElement('qp-available-update-banner')
export class AvailableUpdateBanner extends LitElement {
  @property({ attribute: false }) metadata?: ClientMetadata;
  @property({ attribute: false }) policy?: ClientPolicy;

  static styles = css`
    :host {
      display: block;
      container-type: inline-size;
      border-bottom: 1px solid var(--md-sys-color-outline-variant);
      background: var(--md-sys-color-secondary-container);
      color: var(--md-sys-color-on-secondary-container);
    }
    .strip {
      display: flex;
      flex-direction: column;
      align-items: stretch;
      gap: 8px;
      padding: 8px 16px;
    }
    .message {
      display: flex;
      gap: 12px;
      align-items: flex-start;
      min-width: 0;
      flex: 1;
    }
    .icon {
      flex: none;
      margin-top: 2px;
    }
    .title {
      font: 700 0.875rem/1.43 var(--md-ref-typeface-plain);
    }
    .detail {
      font: 400 0.875rem/1.43 var(--md-ref-typeface-plain);
    }
    md-filled-button {
      align-self: flex-end;
      min-height: 48px;
      flex: none;
    }
    @container (min-width: 560px) {
      .strip {
        flex-direction: row;
        align-items: center;
      }
      md-filled-button {
        align-self: center;
      }
    }
  `;

  /// The update page opens as an ordinary link in a new tab (target=_blank implies noopener).
  render() {
    const { metadata, policy } = this;
    if (!metadata || !policy) return nothing;
    const detail = `Установлена ${metadata.version} (сборка ${metadata.build}), доступна сборка ${policy.latestBuild}.`;
    return html`<div class="strip" role="status">
      <div class="message">
        ${icon('systemUpdate')}
        <div>
          <div class="title">Доступно обновление Quillpost ${policy.latestVersion}</div>
          <div class="detail">${detail}</div>
        </div>
      </div>
      <md-filled-button href=${policy.updateUrl.href} target="_blank"
        >Обновить<span slot="icon">${icon('openInNew', 18)}</span></md-filled-button
      >
    </div>`;
  }
}
