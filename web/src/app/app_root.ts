import { LitElement, css, html, nothing } from 'lit';
import { html as staticHtml, unsafeStatic } from 'lit/static-html.js';
import { Watch } from '../base/watch.js';
import { connectionProvider, type ConnectionNotifier } from '../core/connection_provider.js';
import { relayMessageInboxProvider } from '../core/relay_message_inbox.js';
import '../features/available_update_banner.js';
import { sentCodeRefusalsProvider } from '../features/sender/sent_code_refusals.js';
import '../features/loading_screen/loading_screen.js';
import '../ui/transient_notice.js';
import './device_uid_footer.js';
import './product_status_header.js';
import { registry } from './registry.js';
import { Router, routerProvider } from './router.js';
import type { Route } from './routes.js';

/// The one window every screen shares: the product bar, the update banner when a newer build exists, the
/// screen of the current path (the connection status screen while not connected) and the UID footer.
/// Defined as <quillpost-app> by main.ts, once the page's address has been read.
export class QuillpostApp extends LitElement {
  #router?: Router;
  #connection?: ConnectionNotifier;
  #loaded = new Set<string>();
  #loading = new Set<string>();

  static styles = css`
    :host {
      display: flex;
      flex-direction: column;
      height: 100%;
      min-height: 0;
    }
    main {
      flex: 1 1 auto;
      min-height: 0;
      display: flex;
      flex-direction: column;
      overflow: auto;
    }
    main > * {
      flex: 1 1 auto;
      min-height: 0;
    }
    @media (max-height: 500px) {
      main {
        overflow: visible;
      }
    }
  `;

  /// The first build creates the connection, which starts connecting right after it.
  override connectedCallback(): void {
    if (!this.#router) {
      this.#router = registry.read(routerProvider);
      this.#connection = registry.read(connectionProvider);
      // Codes that arrive before the receiver's screen is first opened wait in the inbox.
      registry.read(relayMessageInboxProvider);
      // A receiver's refusal of a sent code changes the sender's history whichever screen is open.
      registry.read(sentCodeRefusalsProvider);
      new Watch(this, [this.#router, this.#connection]);
    }
    super.connectedCallback();
  }

  render() {
    const state = this.#connection!.value;
    const connected = state.phase === 'connected';
    const banner =
      connected && state.metadata && state.policy?.status === 'updateAvailable'
        ? html`<qp-available-update-banner
            .metadata=${state.metadata}
            .policy=${state.policy}
          ></qp-available-update-banner>`
        : nothing;
    const footer = state.uid ? html`<qp-device-uid-footer .uid=${state.uid}></qp-device-uid-footer>` : nothing;
    return html`<qp-product-status-header></qp-product-status-header>
      ${banner}
      <main>${connected ? this.#routedScreen() : html`<qp-loading-screen></qp-loading-screen>`}</main>
      ${footer}
      <qp-transient-notice></qp-transient-notice>`;
  }

  /// The screen of the current path, built anew whenever it comes back; its module loads on first visit.
  #routedScreen() {
    const route = Router.routeOf(this.#router!.path);
    if (!route) return nothing;
    if (!this.#loaded.has(route.tag)) {
      this.#load(route);
      return nothing;
    }
    // The tag comes from the route table, never from the address.
    const tag = unsafeStatic(route.tag);
    return staticHtml`<${tag}></${tag}>`;
  }

  #load(route: Route): void {
    if (this.#loading.has(route.tag)) return;
    this.#loading.add(route.tag);
    route.load().then(
      () => {
        this.#loaded.add(route.tag);
        this.requestUpdate();
      },
      // A module that could not load is asked for again on the next build.
      () => this.#loading.delete(route.tag),
    );
  }
}
