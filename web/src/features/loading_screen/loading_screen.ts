import { LitElement, css, html } from 'lit';
import { customElement } from 'lit/decorators.js';
import { keyed } from 'lit/directives/keyed.js';
import { registry } from '../../app/registry.js';
import { Watch } from '../../base/watch.js';
import { connectionProvider } from '../../core/connection_provider.js';
import { fadeIn } from '../../ui/shared_styles.js';
import { connectingState, connectionErrorState, statusCardStyles, updateRequiredState } from './status_cards.js';

/// What the connection is doing while it is not connected: connecting, failed (with the retry state), or
/// blocked by a required update. Rebuilt on every snapshot; each new card fades in.
@customElement('qp-loading-screen')
export class LoadingScreen extends LitElement {
  #connection = registry.read(connectionProvider);

  static styles = [
    statusCardStyles,
    fadeIn,
    css`
      :host {
        display: block;
        overflow: auto;
      }
      .frame {
        box-sizing: border-box;
        min-height: 100%;
        display: flex;
        align-items: center;
        justify-content: center;
        padding: 24px;
      }
      .slot {
        width: 100%;
        max-width: 460px;
      }
    `,
  ];

  constructor() {
    super();
    new Watch(this, [this.#connection]);
  }

  render() {
    const state = this.#connection.value;
    const attempt = Math.min(3, Math.max(1, state.attempt));
    let key: string;
    let card;
    if (state.phase === 'updateRequired' && state.metadata && state.policy) {
      key = 'update-required';
      card = updateRequiredState(state.metadata, state.policy);
    } else if (state.phase === 'connecting' || !state.error) {
      key = `connecting-${attempt}`;
      card = connectingState(attempt);
    } else {
      key = 'connection-error';
      card = connectionErrorState({
        message: state.error.message,
        attempt: state.error.attempt,
        maxAttempts: state.error.maxAttempts,
        retryPending: state.phase === 'waitingForAutomaticRetry',
        onRetry: () => this.#connection.retryNow(),
      });
    }
    return html`<div class="frame">${keyed(key, html`<div class="slot fade-in">${card}</div>`)}</div>`;
  }
}
