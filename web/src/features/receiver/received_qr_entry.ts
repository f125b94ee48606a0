import { unsafeCharacterCount } from './received_code_marks.js';

/// What the receiver does with each code; stored by name. The web form offers only `none`.
export type ReceiverOutputMode = 'none' | 'keyboard' | 'serialPort' | 'nativeApi';

export const receiverOutputModes: readonly ReceiverOutputMode[] = ['none', 'keyboard', 'serialPort', 'nativeApi'];

/// Where the output of one table row stands.
export type ReceivedQrStatus = 'pending' | 'received' | 'outputCompleted' | 'outputFailed';

/// One row of the received codes table; immutable.
export interface ReceivedQrEntry {
  /// The id of the relay message that carried the code.
  readonly id: string;
  /// The sender's public UID.
  readonly from: string;
  /// The code exactly as received (not trimmed).
  readonly qrCode: string;
  readonly receivedAt: Date;
  readonly outputMode: ReceiverOutputMode;
  readonly status: ReceivedQrStatus;
  readonly error?: string;
  /// How many times the same message (same sender, same id) came again after this row was made; it is
  /// never a second row.
  readonly receivedAgain?: number;
}

/// The row's mark for a message that came again: "×2" after one repeat, "×3" after two.
export function receivedAgainMark(entry: ReceivedQrEntry): string | undefined {
  return entry.receivedAgain ? `×${entry.receivedAgain + 1}` : undefined;
}

/// "HH:mm:ss" of the local time, 24-hour clock, two digits each; no date.
export function formatTime(receivedAt: Date): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(receivedAt.getHours())}:${two(receivedAt.getMinutes())}:${two(receivedAt.getSeconds())}`;
}

/// The label of a row's status: "Вставлено" for a keyboard output that succeeded, "Отправлено" for the
/// other outputs.
export function receivedQrStatusLabel(status: ReceivedQrStatus, outputMode: ReceiverOutputMode): string {
  switch (status) {
    case 'pending':
      return 'Выполняется';
    case 'received':
      return 'Принято';
    case 'outputCompleted':
      return outputMode === 'keyboard' ? 'Вставлено' : 'Отправлено';
    case 'outputFailed':
      return 'Ошибка';
  }
}

/// The status tooltip of a row: its error when there is one, else its label; a code typed without the
/// characters that are unsafe to type says how many were taken out.
export function receivedQrStatusDetail(entry: ReceivedQrEntry): string {
  if (entry.error !== undefined) return entry.error;
  const label = receivedQrStatusLabel(entry.status, entry.outputMode);
  if (entry.outputMode === 'keyboard' && entry.status === 'outputCompleted') {
    const removed = unsafeCharacterCount(entry.qrCode);
    if (removed > 0) return `${label}. Удалены управляющие символы: ${removed}`;
  }
  return label;
}
