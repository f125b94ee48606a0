import type { ReactiveController, ReactiveControllerHost } from 'lit';

interface Watchable {
  subscribe(listener: () => void): () => void;
}

/// Re-renders a Lit element whenever a holder it watches publishes, while the element is on the page.
export class Watch implements ReactiveController {
  #unsubscribe: Array<() => void> = [];

  constructor(
    private readonly host: ReactiveControllerHost,
    private readonly holders: Watchable[],
  ) {
    host.addController(this);
  }

  hostConnected(): void {
    this.#unsubscribe = this.holders.map((h) => h.subscribe(() => this.host.requestUpdate()));
  }

  hostDisconnected(): void {
    for (const stop of this.#unsubscribe) stop();
    this.#unsubscribe = [];
  }
}
