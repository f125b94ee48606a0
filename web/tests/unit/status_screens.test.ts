import './core_dom_support.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { registry } from '../../src/app/registry.js';
import { Notifier } from '../../src/base/notifier.js';
import { ConnectionException, connectionProvider, type ConnectionState } from '../../src/core/connection_provider.js';
import { ClientMetadata, ClientPolicy } from '../../src/core/relay_protocol.js';

/// A connection holder the screens watch; the test publishes the snapshots.
class FakeConnection extends Notifier<ConnectionState> {
  retryNow = vi.fn();
  publish(state: ConnectionState) {
    this.value = state;
  }
}

const connection = new FakeConnection({ phase: 'connecting', attempt: 1 });
registry.override(connectionProvider, connection as never);
await import('../../src/features/loading_screen/loading_screen.js');

const metadata = new ClientMetadata('web', '1.0.0', 1);
const policyOf = (status: string) =>
  ClientPolicy.fromJson({
    status,
    update_url: 'https://example.test/update',
    platform: 'web',
    minimum_build: 3,
    minimum_version: '1.0.3',
    latest_build: 5,
    latest_version: '1.1.0',
  });

async function screen(state: ConnectionState) {
  connection.publish(state);
  const element = document.createElement('qp-loading-screen') as HTMLElement & { updateComplete: Promise<boolean> };
  document.body.append(element);
  await element.updateComplete;
  const root = element.shadowRoot!;
  const text = (selector: string) => root.querySelector(selector)?.textContent?.replace(/\s+/g, ' ').trim();
  return { element, root, text };
}

afterEach(() => document.body.replaceChildren());

describe('the connection status screen', () => {
  it('shows the connecting card with the attempt, 0 shown as 1', async () => {
    const { text } = await screen({ phase: 'connecting', attempt: 0 });
    expect(text('h2')).toBe('Подключаемся к серверу');
    expect(text('.body')).toBe('Попытка 1 из 3. Регистрируем или авторизуем устройство\u2026');
  });

  it('shows a failed attempt with a pending retry and no button', async () => {
    const error = new ConnectionException('Не удалось подключиться к серверу: x', { attempt: 2, maxAttempts: 3, willRetry: true });
    const { root, text } = await screen({ phase: 'waitingForAutomaticRetry', attempt: 2, error });
    expect(text('h2')).toBe('Не удалось подключиться');
    expect(text('.body')).toBe('Не удалось подключиться к серверу: x');
    expect(text('.retry-line')).toBe(
      'Попытка 2 из 3 завершилась неудачно. Следующая начнется автоматически через 3 секунды.',
    );
    expect(root.querySelector('md-filled-button')).toBeNull();
  });

  it.each([
    ['the third attempt', 'Не удалось подключиться к серверу: y'],
    ['a failed start', 'Не удалось запустить подключение: y'],
  ])('offers "Повторить" after %s', async (_, message) => {
    const error = new ConnectionException(message, { attempt: 3, maxAttempts: 3, willRetry: false });
    const { root, text } = await screen({ phase: 'attemptsExhausted', attempt: 3, error });
    expect(text('h2')).toBe('Сервер недоступен');
    expect(text('.body')).toBe(message);
    expect(text('.retry-line')).toBe(
      'Все 3 попытки завершились неудачно. Проверьте подключение к интернету и попробуйте еще раз.',
    );
    const button = root.querySelector('md-filled-button') as HTMLElement;
    expect(button.textContent?.trim()).toBe('Повторить');
    button.click();
    expect(connection.retryNow).toHaveBeenCalledTimes(1);
    connection.retryNow.mockClear();
  });

  it('says only that connecting failed when the error has no attempt counts', async () => {
    const { text } = await screen({ phase: 'attemptsExhausted', attempt: 3, error: new ConnectionException('z') });
    expect(text('.retry-line')).toBe('Подключиться автоматически не удалось. Попробуйте еще раз.');
  });

  it('shows the update card with both versions and the update link, and no retry', async () => {
    const { root, text } = await screen({ phase: 'updateRequired', attempt: 0, metadata, policy: policyOf('supported') });
    expect(text('h2')).toBe('Требуется обновление');
    expect(root.querySelector('.body')!.innerHTML.replace(/<!--[^>]*-->/g, '')).toBe(
      'Установленная версия 1.0.0 (сборка 1) больше не поддерживается.<br>Минимальная версия: 1.0.3 (сборка 3).',
    );
    const button = root.querySelector('md-filled-button')!;
    expect(button.textContent?.trim()).toBe('Обновить Quillpost');
    expect(button.getAttribute('href')).toBe('https://example.test/update');
    expect(button.getAttribute('target')).toBe('_blank');
  });

  it('fades each new attempt in anew', async () => {
    const { element, root } = await screen({ phase: 'connecting', attempt: 1 });
    const first = root.querySelector('.slot');
    connection.publish({ phase: 'connecting', attempt: 1 });
    await (element as unknown as { updateComplete: Promise<boolean> }).updateComplete;
    expect(root.querySelector('.slot')).toBe(first);
    connection.publish({ phase: 'connecting', attempt: 2 });
    await (element as unknown as { updateComplete: Promise<boolean> }).updateComplete;
    expect(root.querySelector('.slot')).not.toBe(first);
  });
});
