import '@material/web/button/filled-button.js';
import '@material/web/divider/divider.js';
import '@material/web/progress/circular-progress.js';
import { css, html, type TemplateResult } from 'lit';
import type { ClientMetadata, ClientPolicy } from '../../core/relay_protocol.js';
import { icon } from '../../ui/icons.js';

/// The cards of the connection status screen, as templates of their inputs.

/// The line under a failed attempt: what happened to the attempts and what comes next.
export function buildAttemptsText(
  attempt: number | undefined,
  maxAttempts: number | undefined,
  retryPending: boolean,
): string {
  if (retryPending && attempt !== undefined && maxAttempts !== undefined) {
    return (
      `Попытка ${attempt} из ${maxAttempts} завершилась неудачно. ` +
      'Следующая начнется автоматически через 3 секунды.'
    );
  }
  if (maxAttempts !== undefined) {
    return (
      `Все ${maxAttempts} попытки завершились неудачно. ` + 'Проверьте подключение к интернету и попробуйте еще раз.'
    );
  }
  return 'Подключиться автоматически не удалось. Попробуйте еще раз.';
}

/// A round icon block on the left, the title and the body to its right.
function statusHeader(
  iconBlock: TemplateResult,
  title: string,
  body: TemplateResult | string,
  tone = '',
): TemplateResult {
  return html`<div class="status-header">
    <div class="icon-block ${tone}">${iconBlock}</div>
    <div class="status-text">
      <h2>${title}</h2>
      <p class="body">${body}</p>
    </div>
  </div>`;
}

export function connectingState(attempt: number): TemplateResult {
  return html`<section class="card" aria-live="polite">
    ${statusHeader(
      html`<md-circular-progress indeterminate aria-label="Подключение"></md-circular-progress>`,
      'Подключаемся к серверу',
      `Попытка ${attempt} из 3. Регистрируем или авторизуем устройство\u2026`,
    )}
  </section>`;
}

export interface ConnectionErrorInputs {
  readonly message: string;
  readonly attempt?: number;
  readonly maxAttempts?: number;
  readonly retryPending: boolean;
  readonly onRetry: () => void;
}

export function connectionErrorState(inputs: ConnectionErrorInputs): TemplateResult {
  const title = inputs.retryPending ? 'Не удалось подключиться' : 'Сервер недоступен';
  return html`<section class="card" role="alert">
    ${statusHeader(icon('wifiOff', 28), title, inputs.message, 'error')}
    <md-divider></md-divider>
    ${retrySection(inputs)}
  </section>`;
}

function retrySection(inputs: ConnectionErrorInputs): TemplateResult {
  return html`<div class="retry-line">
      ${icon(inputs.retryPending ? 'schedule' : 'info', 20)}
      <span>${buildAttemptsText(inputs.attempt, inputs.maxAttempts, inputs.retryPending)}</span>
    </div>
    ${inputs.retryPending
      ? null
      : html`<md-filled-button class="wide" @click=${inputs.onRetry}
          >Повторить<span slot="icon">${icon('refresh', 18)}</span></md-filled-button
        >`}`;
}

/// The update page opens as an ordinary link in a new tab (target=_blank implies noopener); the address
/// was checked to be http or https when the policy was read.
export function updateRequiredState(metadata: ClientMetadata, policy: ClientPolicy): TemplateResult {
  const installed = `Установленная версия ${metadata.version} (сборка ${metadata.build}) больше не поддерживается.`;
  const minimum = `Минимальная версия: ${policy.minimumVersion} (сборка ${policy.minimumBuild}).`;
  return html`<section class="card" role="alert">
    ${statusHeader(
      icon('systemUpdate', 28),
      'Требуется обновление',
      html`${installed}<br />${minimum}`,
    )}
    <md-filled-button class="wide" href=${policy.updateUrl.href} target="_blank"
      >Обновить Quillpost<span slot="icon">${icon('openInNew', 18)}</span></md-filled-button
    >
  </section>`;
}

export const statusCardStyles = css`
  .card {
    display: flex;
    flex-direction: column;
    gap: 16px;
    padding: 24px;
    border-radius: 12px;
    border: 1px solid var(--md-sys-color-outline-variant);
    background: var(--md-sys-color-surface-container-low);
  }
  .status-header {
    display: flex;
    gap: 16px;
    align-items: flex-start;
  }
  .icon-block {
    flex: none;
    display: grid;
    place-items: center;
    width: 56px;
    height: 56px;
    border-radius: 50%;
    background: var(--md-sys-color-primary-container);
    color: var(--md-sys-color-on-primary-container);
    --md-circular-progress-size: 40px;
  }
  .icon-block.error {
    background: var(--md-sys-color-error-container);
    color: var(--md-sys-color-error);
  }
  .status-text {
    min-width: 0;
  }
  h2 {
    margin: 0 0 8px;
    font: 400 1.5rem/1.33 var(--md-ref-typeface-brand);
    color: var(--md-sys-color-on-surface);
  }
  .body {
    margin: 0;
    font: 400 1rem/1.5 var(--md-ref-typeface-plain);
    color: var(--md-sys-color-on-surface-variant);
    overflow-wrap: anywhere;
  }
  .retry-line {
    display: flex;
    gap: 12px;
    align-items: flex-start;
    font: 400 0.875rem/1.43 var(--md-ref-typeface-plain);
    color: var(--md-sys-color-on-surface-variant);
  }
  .retry-line .icon {
    flex: none;
  }
  .wide {
    width: 100%;
    min-height: 48px;
  }
`;
