import { afterEach, describe, expect, it, vi } from 'vitest';
import { displayTextOf } from '../../src/base/failure.js';
import { loadClientMetadata, loadClientPolicy, type PolicyHttpClient } from '../../src/core/client_version_policy.js';
import { ClientMetadata } from '../../src/core/relay_protocol.js';

const metadata = new ClientMetadata('web', '1.2.0 beta', 42);
const policy = {
  status: 'supported',
  update_url: 'https://example.test/download',
  platform: 'web',
  minimum_build: 1,
  minimum_version: '1.0.0',
  latest_build: 7,
  latest_version: '1.2.0',
};

function client(answer: (url: URL, init: RequestInit) => Promise<Response>): PolicyHttpClient {
  return { fetch: answer as unknown as typeof fetch, origin: 'https://relay.test:8443', timeoutMs: 10_000 };
}

async function failureOf(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return displayTextOf(error);
  }
  throw new Error('expected a failure');
}

describe('loadClientMetadata', () => {
  it('trims the build number and the version', () => {
    expect(loadClientMetadata({ version: ' 1.2.0 ', buildNumber: ' 42 ' }, 'web')).toEqual(
      new ClientMetadata('web', '1.2.0', 42),
    );
  });

  it.each([
    ['0', 'FormatException: Номер сборки приложения должен быть положительным целым числом: 0'],
    ['abc', 'FormatException: Номер сборки приложения должен быть положительным целым числом: abc'],
    ['', 'FormatException: Номер сборки приложения должен быть положительным целым числом: '],
    [' 4.5 ', 'FormatException: Номер сборки приложения должен быть положительным целым числом:  4.5 '],
  ])('refuses the build number %j, showing it as read', async (buildNumber, text) => {
    expect(await failureOf((async () => loadClientMetadata({ version: '1', buildNumber }, 'web'))())).toBe(text);
  });

  it('refuses an empty version and an unknown platform', () => {
    expect(() => loadClientMetadata({ version: ' ', buildNumber: '1' }, 'web')).toThrow('Версия приложения не указана');
    expect(() => loadClientMetadata({ version: '1', buildNumber: '1' }, 'beos' as never)).toThrow(
      'Текущая платформа не поддерживается сервером версий',
    );
  });
});

describe('loadClientPolicy', () => {
  afterEach(() => vi.useRealTimers());

  it('asks the page origin with the query in order and reads a 200 answer', async () => {
    const answer = vi.fn(async () => Response.json(policy));
    const result = await loadClientPolicy(client(answer), metadata);
    expect(result.latestBuild).toBe(7);
    const [url, init] = answer.mock.calls[0] as unknown as [URL, RequestInit];
    expect(url.href).toBe('https://relay.test:8443/api/v1/client-policy?platform=web&version=1.2.0+beta&build=42');
    expect(init.headers).toEqual({ Accept: 'application/json' });
  });

  it.each([
    ['503 with an error object', 503, '{"error":{"code":"maintenance","message":" later "}}', 'maintenance:  later '],
    ['500 with HTML', 500, '<html>oops</html>', 'Сервер версий вернул некорректный JSON (HTTP 500)'],
    ['404 with an empty object', 404, '{}', 'Проверка версии завершилась с HTTP 404'],
    ['403 with a code that is not a string', 403, '{"error":{"code":1,"message":"m"}}', 'Проверка версии завершилась с HTTP 403'],
    ['200 with an array', 200, '[]', 'FormatException: client_policy должен быть JSON-объектом'],
    ['200 with malformed UTF-8', 200, new Uint8Array([0x7b, 0xc3, 0x7d]), 'Сервер версий вернул некорректный JSON (HTTP 200)'],
  ])('%s', async (_, status, body, text) => {
    const answer = async () => new Response(body, { status });
    expect(await failureOf(loadClientPolicy(client(answer), metadata))).toBe(text);
  });

  it('passes network failures on unchanged', async () => {
    const answer = async () => Promise.reject(new TypeError('Failed to fetch'));
    expect(await failureOf(loadClientPolicy(client(answer), metadata))).toBe('TypeError: Failed to fetch');
  });

  it('gives up when the answer does not come within the limit', async () => {
    vi.useFakeTimers();
    const answer = (_url: URL, init: RequestInit) =>
      new Promise<Response>((_, reject) => init.signal!.addEventListener('abort', () => reject(new Error('aborted'))));
    const failure = failureOf(loadClientPolicy(client(answer), metadata));
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await failure).toMatch(/^TimeoutException: /);
  });
});
