import { trimText } from './uid_validator.js';

/// A receiver that refuses a code answers its sender with an ordinary "relay.send" whose payload is
/// {"refused_message_id": <the refused message's id>, "reason": "sender_not_allowed"}. Such a payload is
/// never a code; an older sender shows nothing for it.
export const refusedMessageIdKey = 'refused_message_id';

/// What the sender's history and scanner screen say about an attempt the receiver refused.
export const refusedByReceiverText = 'Отклонено получателем: источник не входит в разрешённые';

/// The relay's limit for a message id, in UTF-16 code units after trimming.
export const maxMessageIdLength = 128;

/// A message id as the relay takes it: a text of 1 to 128 characters after trimming, given back trimmed.
export function usableMessageId(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const id = trimText(value);
  return id.length >= 1 && id.length <= maxMessageIdLength ? id : undefined;
}

/// True for a payload object that holds "refused_message_id", well formed or not: it is an answer about a
/// code, never a code, so a receiver drops it without a row or a banner.
export function isRefusalPayload(payload: unknown): boolean {
  return (
    typeof payload === 'object' && payload !== null && !Array.isArray(payload) && Object.hasOwn(payload, refusedMessageIdKey)
  );
}

/// The refused message's id of a well-formed refusal payload (extra members are fine), trimmed; undefined
/// for anything else.
export function refusedMessageIdOf(payload: unknown): string | undefined {
  if (!isRefusalPayload(payload)) return undefined;
  return usableMessageId((payload as Record<string, unknown>)[refusedMessageIdKey]);
}
