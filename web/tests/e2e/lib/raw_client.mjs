// A relay client that speaks the wire protocol itself, from a page of the relay's own origin (the relay
// takes browser WebSockets from that origin; Node 18 has no WebSocket of its own). It shows exactly what
// arrived: the frames as the relay sent them, GS and all.

const timeoutMs = 15_000;

/// Runs in the page: one socket, every frame kept, helpers to send and to wait.
function installClient() {
  const frames = [];
  const waiters = [];
  let socket;
  const settle = () => {
    for (const waiter of waiters.splice(0)) {
      const found = frames.find(waiter.match);
      if (found) waiter.resolve(found);
      else waiters.push(waiter);
    }
  };
  globalThis.rawRelay = {
    frames,
    /// Opens a socket and sends the first message; resolves with the relay's answer to it.
    connect(first) {
      return new Promise((resolve, reject) => {
        const start = frames.length;
        socket = new WebSocket(`wss://${location.host}/api/v1/ws`);
        socket.onmessage = (event) => {
          frames.push(JSON.parse(event.data));
          settle();
        };
        socket.onerror = () => reject(new Error('socket error'));
        socket.onopen = () => socket.send(JSON.stringify(first));
        const answer = (frame) => frames.indexOf(frame) >= start && frame.type !== 'relay.message';
        globalThis.rawRelay.waitFor(answer, 10_000).then(resolve, reject);
      });
    },
    send(text) {
      socket.send(text);
    },
    close() {
      return new Promise((resolve) => {
        if (socket.readyState === WebSocket.CLOSED) return resolve();
        socket.onclose = () => resolve();
        socket.close();
      });
    },
    waitFor(match, ms) {
      return new Promise((resolve, reject) => {
        const waiter = { match, resolve };
        waiters.push(waiter);
        settle();
        setTimeout(() => reject(new Error('no such frame in time')), ms);
      });
    },
  };
}

export class RawClient {
  constructor(context, page, client, identity) {
    this.context = context;
    this.page = page;
    this.client = client;
    this.uid = identity.uid;
    this.token = identity.auth_token;
  }

  /// Registers a new device from a page of `origin` in a context of its own.
  static async register(browser, origin, client) {
    // The policy answer is a plain JSON page of the relay's origin; no app runs there.
    const context = await browser.newContext({ bypassCSP: true });
    const page = await context.newPage();
    await page.goto(`${origin}/api/v1/client-policy?platform=web&version=${client.version}&build=${client.build}`);
    await page.evaluate(installClient);
    const answer = await page.evaluate((c) => globalThis.rawRelay.connect({ type: 'relay.register', client: c }), client);
    if (answer.type !== 'relay.identity') throw new Error(`registration refused: ${JSON.stringify(answer)}`);
    return new RawClient(context, page, client, answer);
  }

  /// Comes back online as the same device, with the token of its registration.
  async reconnect() {
    const first = { type: 'relay.authenticate', auth_token: this.token, client: this.client };
    const answer = await this.page.evaluate((f) => globalThis.rawRelay.connect(f), first);
    if (answer.type !== 'relay.ready' || answer.uid !== this.uid) throw new Error(`not ready: ${JSON.stringify(answer)}`);
  }

  /// The "relay.message" frames so far, in order of arrival.
  async messages() {
    return this.page.evaluate(() => globalThis.rawRelay.frames.filter((frame) => frame.type === 'relay.message'));
  }

  /// Waits until `count` messages have arrived; returns all of them.
  async waitForMessages(count, ms = timeoutMs) {
    await this.page.waitForFunction(
      (n) => globalThis.rawRelay.frames.filter((frame) => frame.type === 'relay.message').length >= n,
      count,
      { timeout: ms, polling: 100 },
    );
    return this.messages();
  }

  /// Sends {"qr_code": code} to `to`; resolves with the relay's answer for that id (delivered or error).
  async sendCode(to, id, code) {
    return this.sendPayload(to, id, { qr_code: code });
  }

  /// Sends any payload to `to`; resolves with the relay's answer for that id (delivered or error).
  async sendPayload(to, id, payload) {
    return this.page.evaluate(
      async ({ to, id, payload, ms }) => {
        const answered = globalThis.rawRelay.frames.length;
        const answer = globalThis.rawRelay.waitFor(
          (frame) =>
            globalThis.rawRelay.frames.indexOf(frame) >= answered &&
            frame.id === id &&
            (frame.type === 'relay.delivered' || frame.type === 'relay.error'),
          ms,
        );
        globalThis.rawRelay.send(JSON.stringify({ type: 'relay.send', id, to, payload }));
        return answer;
      },
      { to, id, payload, ms: timeoutMs },
    );
  }

  /// Closes the socket: the relay then counts this device as offline.
  async disconnect() {
    await this.page.evaluate(() => globalThis.rawRelay.close());
  }

  async close() {
    await this.context.close().catch(() => {});
  }
}
