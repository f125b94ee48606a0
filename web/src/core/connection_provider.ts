import { provider, type Registry } from '../app/registry.js';
import { displayTextOf } from '../base/failure.js';
import { EventStream, Notifier } from '../base/notifier.js';
import { TimeoutFailure } from '../base/failure.js';
import { delay, withTimeout } from '../base/timing.js';
import { authTokenStorageProvider, type AuthTokenStorage } from './auth_token_storage.js';
import { clientMetadataLoaderProvider, clientPolicyLoaderProvider } from './client_version_policy.js';
import { ConnectionException, type ConnectionState } from './connection_state.js';
import {
  cleanupStepTimeoutProvider,
  connectionRetryDelayProvider,
  deliveryTimeoutProvider,
  firstAnswerTimeoutProvider,
  reconnectPollIntervalProvider,
  socketOpenTimeoutProvider,
} from './connection_timing.js';
import { preferencesStoreProvider, type PreferencesStore } from './preferences_store.js';
import {
  HandshakeRejected,
  RelayBackendError,
  RelayDelivery,
  RelayMessage,
  UpdateRequired,
  buildFirstMessage,
  buildRelaySend,
  handleServerMessage,
  readHandshakeResponse,
  type ClientMetadata,
  type ClientPolicy,
  type RelayIdentity,
} from './relay_protocol.js';
import {
  relaySocketUrlProvider,
  webSocketConnectorProvider,
  type RelaySocket,
  type WebSocketConnector,
} from './relay_socket.js';
import { trimText } from './uid_validator.js';

export { ConnectionException, type ConnectionPhase, type ConnectionState } from './connection_state.js';

const maxAttempts = 3;

/// What the connection uses, all taken from the registry by `connectionProvider`.
export interface ConnectionDependencies {
  readonly loadMetadata: () => Promise<ClientMetadata>;
  readonly loadPolicy: (metadata: ClientMetadata) => Promise<ClientPolicy>;
  readonly tokenStorage: AuthTokenStorage;
  readonly openPreferences: () => PreferencesStore;
  readonly connect: WebSocketConnector;
  readonly socketUrl: string;
  readonly retryDelayMs: number;
  readonly socketOpenTimeoutMs: number;
  readonly firstAnswerTimeoutMs: number;
  readonly deliveryTimeoutMs: number;
  readonly cleanupStepTimeoutMs: number;
  readonly reconnectPollMs: number;
}

/// The installation's one connection to the relay: the cycle of version check, socket and first exchange
/// with up to three attempts, a new cycle after a drop, the incoming messages as three event streams and
/// the two send operations. Flags take the place of locks between the interleaved waits.
export class ConnectionNotifier extends Notifier<ConnectionState> {
  readonly messages = new EventStream<RelayMessage>();
  readonly deliveries = new EventStream<RelayDelivery>();
  readonly backendErrors = new EventStream<RelayBackendError>();

  #socket?: RelaySocket;
  #subscription?: () => void;
  #retryTimer?: ReturnType<typeof setTimeout>;
  #retryWaiter?: () => void;
  #isAuthorized = false;
  #isCycleRunning = false;
  #isDisposed = false;
  #isReconnectScheduled = false;

  constructor(private readonly deps: ConnectionDependencies) {
    super({ phase: 'connecting', attempt: 1 });
    queueMicrotask(() => void this.#runConnectionCycle());
  }

  /// Sends one "relay.send" at once; fails when the connection is not authorised or the id or the
  /// receiver UID is malformed.
  sendRelayMessage(id: string, payload: unknown, to: string): void {
    if (!this.#isAuthorized || !this.#socket || this.value.phase !== 'connected') {
      throw new ConnectionException('WebSocket сейчас не авторизован');
    }
    this.#socket.send(buildRelaySend(id, to, payload));
  }

  /// Sends and waits for the relay's acknowledgement of this id: resolves with the delivery, fails with
  /// the relay's error for this id, or with a ConnectionException when none came in time. A dropped
  /// connection does not end the wait early; nothing is retried.
  async sendRelayMessageAndWait(id: string, payload: unknown, to: string): Promise<RelayDelivery> {
    let stopDeliveries = () => {};
    let stopErrors = () => {};
    const result = new Promise<RelayDelivery>((resolve, reject) => {
      stopDeliveries = this.deliveries.listen((delivery) => {
        if (delivery.id === id) resolve(delivery);
      });
      stopErrors = this.backendErrors.listen((error) => {
        if (error.id !== undefined && error.id === id) reject(error);
      });
    });
    try {
      this.sendRelayMessage(id, payload, to);
      return await withTimeout(
        result,
        this.deps.deliveryTimeoutMs,
        () => new ConnectionException(`Сервер не подтвердил доставку сообщения ${id} вовремя`),
      );
    } finally {
      stopDeliveries();
      stopErrors();
    }
  }

  /// Starts a new cycle on demand (the retry button); ignored while a cycle runs or waits between
  /// attempts, and once an update is required.
  retryNow(): void {
    if (this.#isDisposed || this.#isCycleRunning || this.value.phase === 'updateRequired') return;
    void this.#runConnectionCycle();
  }

  /// Ends the connection for good: no further snapshots, the socket closed, the streams closed.
  dispose(): void {
    this.#isDisposed = true;
    this.#isAuthorized = false;
    clearTimeout(this.#retryTimer);
    this.#retryTimer = undefined;
    this.#retryWaiter?.();
    void this.#closeConnection();
    this.messages.close();
    this.deliveries.close();
    this.backendErrors.close();
  }

  #publish(state: ConnectionState): void {
    this.value = state;
  }

  async #runConnectionCycle(): Promise<void> {
    if (this.#isDisposed || this.#isCycleRunning) return;
    this.#isCycleRunning = true;
    try {
      await this.#runAttempts();
    } catch (failure) {
      if (!this.#isDisposed) {
        const message = `Не удалось запустить подключение: ${displayTextOf(failure)}`;
        const error = new ConnectionException(message, { attempt: maxAttempts, maxAttempts, willRetry: false });
        this.#publish({ phase: 'attemptsExhausted', attempt: maxAttempts, error });
      }
    } finally {
      this.#isCycleRunning = false;
    }
  }

  /// The attempts of one cycle. A failure thrown from here (reading metadata, preferences or token, or
  /// handling a failed attempt) means the cycle could not run.
  async #runAttempts(): Promise<void> {
    const metadata = await this.deps.loadMetadata();
    const preferences = this.deps.openPreferences();
    let token: string | undefined = trimText((await this.deps.tokenStorage.read()) ?? '') || undefined;
    if (this.#isDisposed) return;
    for (let attempt = 1; attempt <= maxAttempts; attempt++) {
      if (this.#isDisposed) return;
      this.#publish({ phase: 'connecting', attempt });
      const sentToken = token;
      try {
        const policy = await this.deps.loadPolicy(metadata);
        if (this.#isDisposed) return;
        if (policy.status === 'updateRequired' || metadata.build < policy.minimumBuild) {
          this.#publish({ phase: 'updateRequired', attempt: 0, metadata, policy });
          return;
        }
        const identity = await this.#connectAndAuthorize(sentToken, metadata);
        if (identity.authToken !== undefined) {
          await this.deps.tokenStorage.write(identity.authToken);
          token = identity.authToken;
        }
        preferences.setString('user_uid', identity.uid);
        preferences.remove('address_token');
        if (this.#isDisposed) return;
        this.#publish({ phase: 'connected', attempt: 0, uid: identity.uid, metadata, policy: identity.clientPolicy });
        return;
      } catch (failure) {
        await this.#closeConnection();
        if (this.#isDisposed) return;
        if (failure instanceof UpdateRequired) {
          this.#publish({ phase: 'updateRequired', attempt: 0, metadata, policy: failure.policy });
          return;
        }
        if (
          failure instanceof HandshakeRejected &&
          failure.error.code === 'authentication_failed' &&
          sentToken !== undefined
        ) {
          await this.deps.tokenStorage.delete();
          preferences.remove('user_uid');
          preferences.remove('address_token');
          token = undefined;
        }
        const willRetry = attempt < maxAttempts;
        const message = `Не удалось подключиться к серверу: ${displayTextOf(failure)}`;
        const error = new ConnectionException(message, { attempt, maxAttempts, willRetry });
        if (!willRetry) {
          this.#publish({ phase: 'attemptsExhausted', attempt, error });
          return;
        }
        this.#publish({ phase: 'waitingForAutomaticRetry', attempt, error });
        await this.#waitForRetry();
      }
    }
  }

  #waitForRetry(): Promise<void> {
    return new Promise<void>((resolve) => {
      const done = () => {
        clearTimeout(this.#retryTimer);
        this.#retryTimer = undefined;
        this.#retryWaiter = undefined;
        resolve();
      };
      this.#retryWaiter = done;
      this.#retryTimer = setTimeout(done, this.deps.retryDelayMs);
    });
  }

  async #connectAndAuthorize(token: string | undefined, metadata: ClientMetadata): Promise<RelayIdentity> {
    this.#isAuthorized = false;
    this.#isReconnectScheduled = false;
    const socket = this.deps.connect(this.deps.socketUrl);
    this.#socket = socket;
    await withTimeout(
      socket.opened,
      this.deps.socketOpenTimeoutMs,
      () => new TimeoutFailure('Opening the WebSocket', this.deps.socketOpenTimeoutMs),
    );
    return new Promise<RelayIdentity>((resolve, reject) => {
      let settled = false;
      const settle = (outcome: () => void) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        outcome();
      };
      const timer = setTimeout(
        () => settle(() => reject(new ConnectionException('Сервер не ответил на регистрацию или авторизацию вовремя'))),
        this.deps.firstAnswerTimeoutMs,
      );
      // Events of a socket that a later cycle already replaced are not this connection's concern.
      const isCurrent = () => this.#socket === socket;
      this.#subscription = socket.listen({
        frame: (data) => {
          if (!isCurrent()) return;
          if (!settled) {
            try {
              const identity = readHandshakeResponse(data, token === undefined);
              this.#isAuthorized = true;
              settle(() => resolve(identity));
            } catch (failure) {
              settle(() => reject(failure));
            }
            return;
          }
          this.#route(handleServerMessage(data));
        },
        error: (error) => {
          if (!isCurrent()) return;
          if (!settled) settle(() => reject(error));
          else this.#scheduleReconnect();
        },
        done: () => {
          if (!isCurrent()) return;
          if (!settled) settle(() => reject(new ConnectionException('Сервер закрыл соединение до авторизации')));
          else this.#scheduleReconnect();
        },
      });
      try {
        socket.send(buildFirstMessage(token, metadata));
      } catch (failure) {
        settle(() => reject(failure));
      }
    });
  }

  #route(event: RelayMessage | RelayDelivery | RelayBackendError): void {
    if (event instanceof RelayMessage) this.messages.add(event);
    else if (event instanceof RelayDelivery) this.deliveries.add(event);
    else this.backendErrors.add(event);
  }

  #scheduleReconnect(): void {
    if (!this.#isAuthorized || this.#isDisposed || this.#isReconnectScheduled) return;
    this.#isReconnectScheduled = true;
    void this.#restartAfterCurrentCycle();
  }

  async #restartAfterCurrentCycle(): Promise<void> {
    while (this.#isCycleRunning && !this.#isDisposed) await delay(this.deps.reconnectPollMs);
    if (this.#isDisposed) return;
    this.#isReconnectScheduled = false;
    await this.#runConnectionCycle();
  }

  async #closeConnection(): Promise<void> {
    this.#isAuthorized = false;
    const subscription = this.#subscription;
    const socket = this.#socket;
    this.#subscription = undefined;
    this.#socket = undefined;
    await Promise.all([
      this.#finishCleanup(async () => subscription?.()),
      this.#finishCleanup(async () => socket?.close()),
    ]);
  }

  /// One clean-up step, waited for at most the clean-up limit; its failure is ignored.
  async #finishCleanup(step: () => Promise<unknown>): Promise<void> {
    try {
      await withTimeout(step(), this.deps.cleanupStepTimeoutMs, () => undefined);
    } catch {
      // a socket that will not close cleanly is dropped all the same
    }
  }
}

export function connectionDependencies(registry: Registry): ConnectionDependencies {
  return {
    loadMetadata: registry.read(clientMetadataLoaderProvider),
    loadPolicy: registry.read(clientPolicyLoaderProvider),
    tokenStorage: registry.read(authTokenStorageProvider),
    openPreferences: () => registry.read(preferencesStoreProvider),
    connect: registry.read(webSocketConnectorProvider),
    socketUrl: registry.read(relaySocketUrlProvider),
    retryDelayMs: registry.read(connectionRetryDelayProvider),
    socketOpenTimeoutMs: registry.read(socketOpenTimeoutProvider),
    firstAnswerTimeoutMs: registry.read(firstAnswerTimeoutProvider),
    deliveryTimeoutMs: registry.read(deliveryTimeoutProvider),
    cleanupStepTimeoutMs: registry.read(cleanupStepTimeoutProvider),
    reconnectPollMs: registry.read(reconnectPollIntervalProvider),
  };
}

export const connectionProvider = provider<ConnectionNotifier>(
  'connectionProvider',
  (registry) => new ConnectionNotifier(connectionDependencies(registry)),
);
