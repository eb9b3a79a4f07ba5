// The maker's mail relay: it sends a message from the service on the
// business's behalf, so replies go to the business's own address.

import { bytesToBase64 } from '../lib/base64';
import { type ServiceFetch, postJson, trimBase } from './maker';
import { serviceErrorText } from '../lib/service-text';

export interface RelayAttachment {
  filename: string;
  /** Standard base64 of the file's bytes. */
  content: string;
}

export interface RelayMessage {
  to: string[];
  cc: string[];
  subject: string;
  body: string;
  replyTo: string;
  fromName: string;
  attachments: RelayAttachment[];
}

export interface RelayClient {
  send(message: RelayMessage): Promise<void>;
}

/** A relay failure; its message is what the user reads. `status` is 0 when the service was not reached. */
export class RelayError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'RelayError';
    this.status = status;
  }
}

export const relayUnreachableMessage =
  'Could not reach Tolvar to send the email. Check your internet connection, or open it in your mail app instead.';
export const relaySignedOutMessage = 'You were signed out of Tolvar. Sign in again in Settings, or open it in your mail app instead.';
export const relayBusyMessage = 'You have sent a lot of email today. Try again later, or open it in your mail app instead.';
export const relayFailedMessage = 'Tolvar could not send this email. Open it in your mail app instead.';

/** Standard base64 of an attachment's bytes. */
export const attachmentBase64 = bytesToBase64;

/** The `error` text of an answer's JSON body; anything else counts as none. */
async function errorText(response: { text(): Promise<string> }): Promise<string> {
  try {
    const parsed: unknown = JSON.parse(await response.text());
    const error = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>).error : undefined;
    return serviceErrorText(error, '');
  } catch {
    return '';
  }
}

export function createRelayClient(base: string, token: string, fetch: ServiceFetch): RelayClient {
  const url = trimBase(base) + '/send';
  return {
    async send(message) {
      let response;
      try {
        response = await postJson(fetch, url, token, message);
      } catch {
        throw new RelayError(relayUnreachableMessage, 0);
      }
      if (response.status >= 200 && response.status <= 299) return;
      const { status } = response;
      if (status === 401) throw new RelayError(relaySignedOutMessage, status);
      if (status === 429) throw new RelayError(relayBusyMessage, status);
      throw new RelayError((await errorText(response)) || relayFailedMessage, status);
    },
  };
}
