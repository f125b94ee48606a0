import { provider, type Registry } from '../app/registry.js';
import { Failure, FormatFailure, TimeoutFailure, UnsupportedFailure } from '../base/failure.js';
import { decodeUtf8, parseJson } from '../base/json.js';
import { devicePlatformProvider, devicePlatforms, type DevicePlatform } from './device_platform_provider.js';
import { ClientMetadata, ClientPolicy } from './relay_protocol.js';
import { trimText } from './uid_validator.js';

/// The version check made before every connection attempt: what this build says about itself and what
/// the version-policy service answers.

/// A refusal of the version-policy request; shown as its message.
export class ClientPolicyException extends Failure {}

/// The version and build number this form was built with, as texts (the browser's package information).
export interface PackageInfo {
  readonly version: string;
  readonly buildNumber: string;
}

export const packageInfoProvider = provider<PackageInfo>('packageInfoProvider', () => ({
  version: __QUILLPOST_VERSION__,
  buildNumber: __QUILLPOST_BUILD__,
}));

/// The limit for one version-policy request, body included.
export const clientPolicyRequestTimeoutProvider = provider<number>('clientPolicyRequestTimeoutProvider', () => 10_000);

export function clientPlatformName(platform: DevicePlatform): string {
  if (!(devicePlatforms as readonly string[]).includes(platform)) {
    throw new UnsupportedFailure('Текущая платформа не поддерживается сервером версий');
  }
  return platform;
}

export function loadClientMetadata(info: PackageInfo, platform: DevicePlatform): ClientMetadata {
  const buildText = trimText(info.buildNumber);
  const build = /^[+-]?[0-9]+$/.test(buildText) ? Number(buildText) : NaN;
  if (!Number.isSafeInteger(build) || build <= 0) {
    throw new FormatFailure(`Номер сборки приложения должен быть положительным целым числом: ${info.buildNumber}`);
  }
  const version = trimText(info.version);
  if (version === '') throw new FormatFailure('Версия приложения не указана');
  return new ClientMetadata(clientPlatformName(platform), version, build);
}

export const clientMetadataLoaderProvider = provider<() => Promise<ClientMetadata>>(
  'clientMetadataLoaderProvider',
  (registry: Registry) => async () =>
    loadClientMetadata(registry.read(packageInfoProvider), registry.read(devicePlatformProvider)),
);

/// What the policy request needs: the page's fetch, the origin that serves the page (the relay itself)
/// and the time limit.
export interface PolicyHttpClient {
  readonly fetch: typeof fetch;
  readonly origin: string;
  readonly timeoutMs: number;
}

export async function loadClientPolicy(http: PolicyHttpClient, metadata: ClientMetadata): Promise<ClientPolicy> {
  const url = new URL('/api/v1/client-policy', http.origin);
  url.searchParams.set('platform', metadata.platform);
  url.searchParams.set('version', metadata.version);
  url.searchParams.set('build', String(metadata.build));
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), http.timeoutMs);
  let status: number;
  let bytes: ArrayBuffer;
  try {
    const response = await http.fetch(url, {
      headers: { Accept: 'application/json' },
      signal: controller.signal,
      cache: 'no-store',
    });
    status = response.status;
    bytes = await response.arrayBuffer();
  } catch (error) {
    if (controller.signal.aborted) throw new TimeoutFailure('The version-policy request', http.timeoutMs);
    throw error;
  } finally {
    clearTimeout(timer);
  }
  let body: unknown;
  try {
    body = parseJson(decodeUtf8(bytes));
  } catch {
    throw new ClientPolicyException(`Сервер версий вернул некорректный JSON (HTTP ${status})`);
  }
  if (status === 200) return ClientPolicy.fromJson(body);
  throw new ClientPolicyException(readBackendErrorMessage(body) ?? `Проверка версии завершилась с HTTP ${status}`);
}

/// "code: message" of an error object in the body, as received; absent when there is none.
export function readBackendErrorMessage(body: unknown): string | undefined {
  if (!isObject(body)) return undefined;
  const error = Object.hasOwn(body, 'error') ? body.error : undefined;
  if (!isObject(error)) return undefined;
  const { code, message } = error;
  if (!Object.hasOwn(error, 'code') || !Object.hasOwn(error, 'message')) return undefined;
  return typeof code === 'string' && typeof message === 'string' ? `${code}: ${message}` : undefined;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const clientPolicyLoaderProvider = provider<(metadata: ClientMetadata) => Promise<ClientPolicy>>(
  'clientPolicyLoaderProvider',
  (registry: Registry) => {
    const http: PolicyHttpClient = {
      fetch: globalThis.fetch.bind(globalThis),
      origin: location.origin,
      timeoutMs: registry.read(clientPolicyRequestTimeoutProvider),
    };
    return (metadata) => loadClientPolicy(http, metadata);
  },
);
