import { usableMessageId } from '../../core/message_refusal.js';
import { isValidUid, trimText } from '../../core/uid_validator.js';

/// Outcome of one delivery attempt; stored by name.
export type SentCodeHistoryStatus = 'delivered' | 'failed';

const statusNames: readonly SentCodeHistoryStatus[] = ['delivered', 'failed'];

/// One recorded delivery attempt. `sentAt` is microseconds since the Unix epoch (UTC).
export interface SentCodeHistoryEntry {
  readonly targetUid: string;
  readonly value: string;
  readonly sentAt: number;
  readonly status: SentCodeHistoryStatus;
  readonly error?: string;
  /// The id of the attempt's "relay.send"; absent in entries stored by earlier versions.
  readonly messageId?: string;
}

/// The stored form of one entry; members in this order.
export interface SentCodeHistoryJson {
  target_uid: string;
  value: string;
  sent_at: string;
  status: SentCodeHistoryStatus;
  error?: string;
  message_id?: string;
}

export function isBlank(text: string): boolean {
  return trimText(text) === '';
}

function pad(value: number, width: number): string {
  return String(value).padStart(width, '0');
}

/// ISO 8601 in UTC with milliseconds, and microseconds too when they are not zero:
/// 2026-03-01T08:15:30.123456Z, 2026-03-01T08:15:30.120Z.
export function isoUtcText(micros: number): string {
  const millis = Math.floor(micros / 1000);
  const restMicros = micros - millis * 1000;
  const date = new Date(millis);
  const year = date.getUTCFullYear();
  const yearText =
    year >= 0 && year <= 9999 ? pad(year, 4) : (year < 0 ? '-' : '+') + pad(Math.abs(year), 6);
  const fraction = pad(date.getUTCMilliseconds(), 3) + (restMicros !== 0 ? pad(restMicros, 3) : '');
  return (
    `${yearText}-${pad(date.getUTCMonth() + 1, 2)}-${pad(date.getUTCDate(), 2)}` +
    `T${pad(date.getUTCHours(), 2)}:${pad(date.getUTCMinutes(), 2)}:${pad(date.getUTCSeconds(), 2)}` +
    `.${fraction}Z`
  );
}

const isoPattern =
  /^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[T ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?( ?[zZ]| ?([+-])(\d\d)(?::?(\d\d))?)?)?$/;

/// Parses an ISO 8601 date-time into microseconds since the epoch; no zone means local time.
export function parseIsoDateTime(text: string): number | undefined {
  const match = isoPattern.exec(text);
  if (!match) return undefined;
  const number = (group: number) => (match[group] ? Number(match[group]) : 0);
  const [year, month, day] = [number(1), number(2), number(3)];
  const [hours, minutes, seconds] = [number(4), number(5), number(6)];
  if (hours > 23 || minutes > 59 || seconds > 59) return undefined;
  // A date the calendar does not have (month 13, 31 April) rolls over: refuse it.
  const calendar = new Date(0);
  calendar.setUTCFullYear(year, month - 1, day);
  if (calendar.getUTCFullYear() !== year || calendar.getUTCMonth() !== month - 1 || calendar.getUTCDate() !== day)
    return undefined;
  const fractionMicros = Number(((match[7] ?? '') + '000000').slice(0, 6));

  let millis: number;
  if (!match[8]) {
    const local = new Date(0);
    local.setFullYear(year, month - 1, day);
    local.setHours(hours, minutes, seconds, 0);
    millis = local.getTime();
  } else {
    const utc = new Date(0);
    utc.setUTCFullYear(year, month - 1, day);
    utc.setUTCHours(hours, minutes, seconds, 0);
    millis = utc.getTime();
    if (match[9]) {
      const offsetMinutes = number(10) * 60 + number(11);
      millis += (match[9] === '-' ? 1 : -1) * offsetMinutes * 60_000;
    }
  }
  if (!Number.isFinite(millis)) return undefined;
  return millis * 1000 + fractionMicros;
}

function stringMember(object: Record<string, unknown>, key: string): string | undefined {
  const member = object[key];
  return typeof member === 'string' ? member : undefined;
}

/// One decoded JSON element as an entry, or undefined when it is not a usable entry.
export function sentCodeHistoryEntryFromJson(element: unknown): SentCodeHistoryEntry | undefined {
  if (typeof element !== 'object' || element === null || Array.isArray(element)) return undefined;
  const object = element as Record<string, unknown>;
  const targetUid = stringMember(object, 'target_uid');
  const value = stringMember(object, 'value');
  const sentAtText = stringMember(object, 'sent_at');
  if (targetUid === undefined || !isValidUid(targetUid)) return undefined;
  if (value === undefined || isBlank(value) || sentAtText === undefined) return undefined;
  const sentAt = parseIsoDateTime(sentAtText);
  if (sentAt === undefined) return undefined;

  const statusText = stringMember(object, 'status');
  const status = statusNames.find((name) => name === statusText) ?? 'delivered';
  const errorText = stringMember(object, 'error');
  const error = errorText !== undefined && !isBlank(errorText) ? trimText(errorText) : undefined;
  // An unusable id reads as none: a retry of that entry then gets a new one.
  const messageId = usableMessageId(object['message_id']);
  return {
    targetUid: trimText(targetUid),
    value,
    sentAt,
    status,
    ...(error !== undefined ? { error } : {}),
    ...(messageId !== undefined ? { messageId } : {}),
  };
}

/// The stored form of an entry; "error" and "message_id" only when the entry has them, the id last.
export function sentCodeHistoryEntryToJson(entry: SentCodeHistoryEntry): SentCodeHistoryJson {
  const json: SentCodeHistoryJson = {
    target_uid: entry.targetUid,
    value: entry.value,
    sent_at: isoUtcText(entry.sentAt),
    status: entry.status,
  };
  if (entry.error !== undefined) json.error = entry.error;
  if (entry.messageId !== undefined) json.message_id = entry.messageId;
  return json;
}
