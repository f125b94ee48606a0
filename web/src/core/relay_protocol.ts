import { Failure, FormatFailure, displayTextOf } from '../base/failure.js';
import { decodeUtf8, isIntegerLiteral, parseJson } from '../base/json.js';
import { isValidUid, trimText } from './uid_validator.js';

/// What crosses the relay connection, both ways, and the checks applied to everything received.

type JsonObject = Record<string, unknown>;

/// What the installation says about itself: platform name, version and build.
export class ClientMetadata {
  constructor(
    readonly platform: string,
    readonly version: string,
    readonly build: number,
  ) {}

  toJson(): { platform: string; version: string; build: number } {
    return { platform: this.platform, version: this.version, build: this.build };
  }
}

export type ClientPolicyStatus = 'supported' | 'updateAvailable' | 'updateRequired';

const policyStatuses: Readonly<Record<string, ClientPolicyStatus>> = {
  supported: 'supported',
  update_available: 'updateAvailable',
  update_required: 'updateRequired',
};

/// The version policy for this build, from the relay's first answer or from the version-policy service.
export class ClientPolicy {
  constructor(
    readonly status: ClientPolicyStatus,
    readonly minimumBuild: number,
    readonly minimumVersion: string,
    readonly latestBuild: number,
    readonly latestVersion: string,
    readonly updateUrl: URL,
  ) {}

  /// Checks run in a fixed order; the first failing one decides the message.
  static fromJson(value: unknown): ClientPolicy {
    if (!isJsonObject(value)) throw new FormatFailure('client_policy должен быть JSON-объектом');
    const status = policyString(value, 'status');
    const knownStatus = Object.hasOwn(policyStatuses, status) ? policyStatuses[status] : undefined;
    if (!knownStatus) throw new FormatFailure(`Неизвестный статус client_policy: ${status}`);
    const updateUrl = parseUpdateUrl(policyString(value, 'update_url'));
    policyString(value, 'platform');
    const minimumBuild = policyBuild(value, 'minimum_build');
    const minimumVersion = policyString(value, 'minimum_version');
    const latestBuild = policyBuild(value, 'latest_build');
    const latestVersion = policyString(value, 'latest_version');
    return new ClientPolicy(knownStatus, minimumBuild, minimumVersion, latestBuild, latestVersion, updateUrl);
  }
}

/// A payload another installation sent to this one; `payload` is undefined when the message had none.
export class RelayMessage {
  constructor(
    readonly id: string,
    readonly from: string,
    readonly payload: unknown,
  ) {}
}

/// The relay's acknowledgement of the "relay.send" with this id.
export class RelayDelivery {
  constructor(readonly id: string) {}
}

/// An error reported by the relay, or made by the client for a message it could not accept.
export class RelayBackendError extends Failure {
  constructor(
    readonly id: string | undefined,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }

  override get displayText(): string {
    return `${this.code}: ${this.message}`;
  }
}

/// The accepted answer to the first message; `authToken` only after "relay.register".
export interface RelayIdentity {
  readonly uid: string;
  readonly authToken?: string;
  readonly clientPolicy: ClientPolicy;
}

/// Outcome of the first exchange: this build is no longer served.
export class UpdateRequired extends Failure {
  constructor(readonly policy: ClientPolicy) {
    super('update required');
  }
}

/// Outcome of the first exchange: the relay refused the first message.
export class HandshakeRejected extends Failure {
  constructor(readonly error: RelayBackendError) {
    super(error.message);
  }

  override get displayText(): string {
    return this.error.displayText;
  }
}

/// A frame (text, or bytes holding strict UTF-8) to the JSON object it carries.
export function decodeMessage(frame: unknown): JsonObject {
  let text: string;
  if (typeof frame === 'string') text = frame;
  else if (isBinary(frame)) text = decodeUtf8(frame);
  else throw new FormatFailure('Сервер прислал неподдерживаемый ответ');
  const value = parseJson(text);
  if (!isJsonObject(value)) throw new FormatFailure('Ответ сервера должен быть JSON-объектом');
  return value;
}

/// A required string member whose trimmed form is not empty; yields the trimmed form.
export function requiredString(object: JsonObject, key: string): string {
  const value = member(object, key);
  const trimmed = typeof value === 'string' ? trimText(value) : '';
  if (trimmed === '') throw new FormatFailure(`Поле ${key} отсутствует или пустое`);
  return trimmed;
}

/// A required string member that must be a device UID; yields the trimmed form.
export function requiredUid(object: JsonObject, key: string): string {
  const value = requiredString(object, key);
  if (!isValidUid(value)) throw new FormatFailure(`${key} не является корректным UUID`);
  return value;
}

/// The error carried by a "relay.error" message.
export function readBackendError(message: JsonObject): RelayBackendError {
  const error = member(message, 'error');
  if (!isJsonObject(error)) throw new FormatFailure('relay.error не содержит объект error');
  const rawId = member(message, 'id');
  const id = typeof rawId === 'string' && trimText(rawId) !== '' ? trimText(rawId) : undefined;
  const code = requiredString(error, 'code');
  return new RelayBackendError(id, code, requiredString(error, 'message'));
}

/// Reads the one answer to the first message. Fails with UpdateRequired, HandshakeRejected or a format
/// failure.
export function readHandshakeResponse(frame: unknown, sentRegister: boolean): RelayIdentity {
  const message = decodeMessage(frame);
  const type = requiredString(message, 'type');
  const expected = sentRegister ? 'relay.identity' : 'relay.ready';
  if (type === 'relay.update_required') {
    throw new UpdateRequired(ClientPolicy.fromJson(member(message, 'client_policy')));
  }
  if (type === 'relay.error') throw new HandshakeRejected(readBackendError(message));
  if (type !== expected) throw new FormatFailure(`Ожидалось сообщение ${expected}, получено ${type}`);
  const clientPolicy = ClientPolicy.fromJson(member(message, 'client_policy'));
  if (clientPolicy.status === 'updateRequired') throw new UpdateRequired(clientPolicy);
  const uid = requiredUid(message, 'uid');
  if (!sentRegister) return { uid, clientPolicy };
  return { uid, authToken: requiredString(message, 'auth_token'), clientPolicy };
}

/// Classifies every message after the first answer. A bad message becomes a client-made error and never
/// ends the connection.
export function handleServerMessage(frame: unknown): RelayMessage | RelayDelivery | RelayBackendError {
  try {
    const message = decodeMessage(frame);
    const type = requiredString(message, 'type');
    switch (type) {
      case 'relay.message': {
        const id = requiredString(message, 'id');
        return new RelayMessage(id, requiredUid(message, 'from'), member(message, 'payload'));
      }
      case 'relay.delivered':
        return new RelayDelivery(requiredString(message, 'id'));
      case 'relay.error':
        return readBackendError(message);
      default:
        return new RelayBackendError(undefined, 'unexpected_message', `Неизвестный тип сообщения: ${message.type}`);
    }
  } catch (failure) {
    return new RelayBackendError(undefined, 'invalid_server_message', displayTextOf(failure));
  }
}

/// The first message of a connection: "relay.register" without a token, "relay.authenticate" with one.
export function buildFirstMessage(token: string | undefined, metadata: ClientMetadata): string {
  const client = metadata.toJson();
  if (token === undefined) return JSON.stringify({ type: 'relay.register', client });
  return JSON.stringify({ type: 'relay.authenticate', auth_token: token, client });
}

/// "relay.send" for a payload; checks the id and the receiver UID after trimming them.
export function buildRelaySend(id: string, to: string, payload: unknown): string {
  const trimmedId = trimText(id);
  const trimmedTo = trimText(to);
  if (trimmedId.length < 1 || trimmedId.length > 128) {
    throw new FormatFailure('id должен содержать от 1 до 128 символов');
  }
  if (!isValidUid(trimmedTo)) throw new FormatFailure('UID получателя имеет неверный формат');
  return JSON.stringify({ type: 'relay.send', id: trimmedId, to: trimmedTo, payload });
}

// Tag test rather than instanceof, so buffers made in another realm (a worker, a test environment) count.
function isBinary(frame: unknown): frame is ArrayBuffer | ArrayBufferView {
  return Object.prototype.toString.call(frame) === '[object ArrayBuffer]' || ArrayBuffer.isView(frame);
}

function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function member(object: JsonObject, key: string): unknown {
  return Object.hasOwn(object, key) ? object[key] : undefined;
}

function policyString(policy: JsonObject, key: string): string {
  const value = member(policy, key);
  const trimmed = typeof value === 'string' ? trimText(value) : '';
  if (trimmed === '') throw new FormatFailure(`Поле client_policy.${key} отсутствует или пустое`);
  return trimmed;
}

function policyBuild(policy: JsonObject, key: string): number {
  const value = member(policy, key);
  if (typeof value === 'number' && Number.isSafeInteger(value) && value > 0 && isIntegerLiteral(policy, key)) {
    return value;
  }
  throw new FormatFailure(`Поле client_policy.${key} должно быть положительным целым числом`);
}

// The URL parser of the browser fills in a missing host ("https:///x" becomes https://x/), so the
// authority is checked on the text itself before parsing.
const urlWithAuthority = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/?#]*)/;

function parseUpdateUrl(text: string): URL {
  const match = urlWithAuthority.exec(text);
  const scheme = match?.[1].toLowerCase();
  const host = match?.[2].replace(/^.*@/, '').replace(/:[0-9]*$/, '');
  if ((scheme === 'http' || scheme === 'https') && host) {
    try {
      return new URL(text);
    } catch {
      // falls through to the refusal below
    }
  }
  throw new FormatFailure('client_policy.update_url некорректен');
}
