import { describe, expect, it } from 'vitest';
import { displayTextOf } from '../../src/base/failure.js';
import {
  ClientMetadata,
  ClientPolicy,
  HandshakeRejected,
  RelayBackendError,
  RelayDelivery,
  RelayMessage,
  UpdateRequired,
  buildFirstMessage,
  buildRelaySend,
  decodeMessage,
  handleServerMessage,
  readHandshakeResponse,
} from '../../src/core/relay_protocol.js';

const uid = '0f8fad5b-d9cb-469f-a165-70867728950e';
const policy = {
  status: 'supported',
  update_url: 'https://example.test/download',
  platform: 'web',
  minimum_build: 1,
  minimum_version: '1.0.0',
  latest_build: 7,
  latest_version: '1.2.0',
};

function failureText(action: () => unknown): string {
  try {
    action();
  } catch (error) {
    return displayTextOf(error);
  }
  throw new Error('expected a failure');
}

describe('decodeMessage', () => {
  it.each([
    ['a number frame', 42, 'FormatException: Сервер прислал неподдерживаемый ответ'],
    ['a JSON array', '[1]', 'FormatException: Ответ сервера должен быть JSON-объектом'],
    ['JSON null', 'null', 'FormatException: Ответ сервера должен быть JSON-объектом'],
    ['malformed UTF-8 bytes', new Uint8Array([0x7b, 0xff, 0x7d]).buffer, /^FormatException: (?!Сервер)/],
    ['broken JSON', '{"type":', /^FormatException: (?!Сервер)/],
  ])('refuses %s', (_, frame, text) => {
    expect(failureText(() => decodeMessage(frame))).toMatch(text);
  });

  it('reads UTF-8 bytes', () => {
    const bytes = new TextEncoder().encode('{"type":"relay.ready","x":"Привет"}');
    expect(decodeMessage(bytes.buffer)).toEqual({ type: 'relay.ready', x: 'Привет' });
  });
});

describe('ClientPolicy.fromJson', () => {
  const refusals: Array<[string, unknown, string]> = [
    ['not an object', [policy], 'client_policy должен быть JSON-объектом'],
    ['missing', undefined, 'client_policy должен быть JSON-объектом'],
    ['blank status', { ...policy, status: '  ' }, 'Поле client_policy.status отсутствует или пустое'],
    ['unknown status', { ...policy, status: ' Supported ' }, 'Неизвестный статус client_policy: Supported'],
    ['ftp update URL', { ...policy, update_url: 'ftp://example.test/x' }, 'client_policy.update_url некорректен'],
    ['https URL without host', { ...policy, update_url: 'https:///download' }, 'client_policy.update_url некорректен'],
    ['URL without scheme', { ...policy, update_url: 'example.test/download' }, 'client_policy.update_url некорректен'],
    ['no platform', { ...policy, platform: undefined }, 'Поле client_policy.platform отсутствует или пустое'],
    ['minimum build 0', { ...policy, minimum_build: 0 }, 'Поле client_policy.minimum_build должно быть положительным целым числом'],
    ['minimum build -1', { ...policy, minimum_build: -1 }, 'Поле client_policy.minimum_build должно быть положительным целым числом'],
    ['minimum build "5"', { ...policy, minimum_build: '5' }, 'Поле client_policy.minimum_build должно быть положительным целым числом'],
    ['blank minimum version', { ...policy, minimum_version: '' }, 'Поле client_policy.minimum_version отсутствует или пустое'],
    ['latest build 1.5', { ...policy, latest_build: 1.5 }, 'Поле client_policy.latest_build должно быть положительным целым числом'],
    ['no latest version', { ...policy, latest_version: 3 }, 'Поле client_policy.latest_version отсутствует или пустое'],
    // The first failing check decides: status comes before the build numbers.
    ['two faults', { ...policy, status: 'x', minimum_build: 0 }, 'Неизвестный статус client_policy: x'],
  ];
  it.each(refusals)('refuses %s', (_, value, text) => {
    expect(failureText(() => ClientPolicy.fromJson(value))).toBe(`FormatException: ${text}`);
  });

  it.each([
    ['5.0', '5.0'],
    ['5e0', '5e0'],
  ])('refuses a build written as %s, as the wire carries it', (_, literal) => {
    const frame = `{"type":"relay.update_required","client_policy":${JSON.stringify(policy).replace(
      '"minimum_build":1',
      `"minimum_build":${literal}`,
    )}}`;
    expect(failureText(() => readHandshakeResponse(frame, true))).toBe(
      'FormatException: Поле client_policy.minimum_build должно быть положительным целым числом',
    );
  });

  it('accepts a build of 1, an upper-case HTTPS scheme and trims the texts', () => {
    const parsed = ClientPolicy.fromJson({
      ...policy,
      status: ' update_available ',
      update_url: ' HTTPS://Example.test/get ',
      latest_version: ' 1.2.0\u00a0',
    });
    expect(parsed).toMatchObject({ status: 'updateAvailable', minimumBuild: 1, latestBuild: 7, latestVersion: '1.2.0' });
    expect(parsed.updateUrl.href).toBe('https://example.test/get');
  });

  it('accepts a latest build below the minimum build', () => {
    expect(ClientPolicy.fromJson({ ...policy, minimum_build: 9, latest_build: 2 }).latestBuild).toBe(2);
  });
});

describe('readHandshakeResponse', () => {
  const identity = (extra: object) => JSON.stringify({ type: 'relay.identity', client_policy: policy, ...extra });

  it('accepts "relay.ready" padded with spaces after "relay.authenticate", ignoring any token', () => {
    const frame = JSON.stringify({ type: '  relay.ready ', uid: ` ${uid} `, auth_token: 'x', client_policy: policy });
    expect(readHandshakeResponse(frame, false)).toEqual({ uid, clientPolicy: expect.any(ClientPolicy) });
  });

  it('takes the token of "relay.identity"', () => {
    expect(readHandshakeResponse(identity({ uid, auth_token: ' secret ' }), true)).toMatchObject({
      uid,
      authToken: 'secret',
    });
  });

  it('yields UpdateRequired from a success answer whose policy requires an update, without looking at uid', () => {
    const frame = JSON.stringify({ type: 'relay.identity', client_policy: { ...policy, status: 'update_required' } });
    expect(() => readHandshakeResponse(frame, true)).toThrow(UpdateRequired);
  });

  it('yields UpdateRequired for "relay.update_required" whatever its status', () => {
    const frame = JSON.stringify({ type: 'relay.update_required', client_policy: policy });
    try {
      readHandshakeResponse(frame, false);
      expect.unreachable();
    } catch (outcome) {
      expect(outcome).toBeInstanceOf(UpdateRequired);
      expect((outcome as UpdateRequired).policy.status).toBe('supported');
    }
  });

  it('yields HandshakeRejected with the relay error', () => {
    const frame = JSON.stringify({ type: 'relay.error', error: { code: 'authentication_failed', message: 'нет' } });
    try {
      readHandshakeResponse(frame, false);
      expect.unreachable();
    } catch (outcome) {
      expect(outcome).toBeInstanceOf(HandshakeRejected);
      expect(displayTextOf(outcome)).toBe('authentication_failed: нет');
    }
  });

  it.each([
    ['identity without token', identity({ uid }), true, 'Поле auth_token отсутствует или пустое'],
    ['identity without uid', identity({ auth_token: 't' }), true, 'Поле uid отсутствует или пустое'],
    ['identity with a bad uid', identity({ uid: '{' + uid + '}', auth_token: 't' }), true, 'uid не является корректным UUID'],
    ['ready after register', JSON.stringify({ type: 'relay.ready', uid, client_policy: policy }), true,
      'Ожидалось сообщение relay.identity, получено relay.ready'],
    ['identity after authenticate', identity({ uid, auth_token: 't' }), false,
      'Ожидалось сообщение relay.ready, получено relay.identity'],
    ['no type', JSON.stringify({ uid }), true, 'Поле type отсутствует или пустое'],
    ['error without object', JSON.stringify({ type: 'relay.error', error: 'x' }), true,
      'relay.error не содержит объект error'],
    ['policy missing', JSON.stringify({ type: 'relay.identity', uid, auth_token: 't' }), true,
      'client_policy должен быть JSON-объектом'],
  ])('refuses %s', (_, frame, sentRegister, text) => {
    expect(failureText(() => readHandshakeResponse(frame, sentRegister))).toBe(`FormatException: ${text}`);
  });
});

describe('handleServerMessage', () => {
  it('reads a message, keeping the payload as received', () => {
    const result = handleServerMessage(JSON.stringify({ type: 'relay.message', id: ' m1 ', from: uid, payload: { qr_code: ' A ' } }));
    expect(result).toEqual(new RelayMessage('m1', uid, { qr_code: ' A ' }));
  });

  it('passes on a message without payload with an absent payload', () => {
    const result = handleServerMessage(JSON.stringify({ type: 'relay.message', id: 'm1', from: uid }));
    expect(result).toBeInstanceOf(RelayMessage);
    expect((result as RelayMessage).payload).toBeUndefined();
  });

  it('reads a delivery and a relay error with and without id', () => {
    expect(handleServerMessage('{"type":"relay.delivered","id":"m2"}')).toEqual(new RelayDelivery('m2'));
    const withId = handleServerMessage('{"type":"relay.error","id":" m3 ","error":{"code":"offline","message":"нет"}}');
    expect(withId).toMatchObject({ id: 'm3', code: 'offline', message: 'нет' });
    const blankId = handleServerMessage('{"type":"relay.error","id":"  ","error":{"code":"offline","message":"нет"}}');
    expect(blankId).toMatchObject({ id: undefined, code: 'offline' });
  });

  it.each([
    ['a late identity', '{"type":" relay.identity"}', 'unexpected_message', 'Неизвестный тип сообщения:  relay.identity'],
    ['a bad sender', `{"type":"relay.message","id":"m","from":"nobody"}`, 'invalid_server_message',
      'FormatException: from не является корректным UUID'],
    ['a delivery without id', '{"type":"relay.delivered"}', 'invalid_server_message',
      'FormatException: Поле id отсутствует или пустое'],
    ['an error without object', '{"type":"relay.error","id":"m","error":"x"}', 'invalid_server_message',
      'FormatException: relay.error не содержит объект error'],
    ['an array', '[]', 'invalid_server_message', 'FormatException: Ответ сервера должен быть JSON-объектом'],
  ])('turns %s into a client-made error without id', (_, frame, code, message) => {
    const result = handleServerMessage(frame);
    expect(result).toBeInstanceOf(RelayBackendError);
    expect(result).toMatchObject({ id: undefined, code, message });
  });
});

describe('messages the client sends', () => {
  const metadata = new ClientMetadata('web', '1.2.0', 42);

  it('registers without a token and authenticates with one, members in order', () => {
    expect(buildFirstMessage(undefined, metadata)).toBe(
      '{"type":"relay.register","client":{"platform":"web","version":"1.2.0","build":42}}',
    );
    expect(buildFirstMessage('tok', metadata)).toBe(
      '{"type":"relay.authenticate","auth_token":"tok","client":{"platform":"web","version":"1.2.0","build":42}}',
    );
  });

  it('sends to a padded upper-case UID trimmed, its letters unchanged', () => {
    const upper = uid.toUpperCase();
    expect(buildRelaySend(' m1 ', `  ${upper}\n`, { qr_code: 'A' })).toBe(
      `{"type":"relay.send","id":"m1","to":"${upper}","payload":{"qr_code":"A"}}`,
    );
  });

  it.each([
    ['an id of 129 characters', 'x'.repeat(129), uid, 'id должен содержать от 1 до 128 символов'],
    ['an empty id', '', uid, 'id должен содержать от 1 до 128 символов'],
    ['an id of spaces', '   ', uid, 'id должен содержать от 1 до 128 символов'],
    ['a bad receiver', 'm1', 'abc', 'UID получателя имеет неверный формат'],
  ])('refuses %s', (_, id, to, text) => {
    expect(failureText(() => buildRelaySend(id, to, null))).toBe(`FormatException: ${text}`);
  });

  it('accepts an id of 128 characters', () => {
    expect(JSON.parse(buildRelaySend('x'.repeat(128), uid, null)).id).toHaveLength(128);
  });
});
