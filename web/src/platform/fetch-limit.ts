// The byte limit of an outside fetch, honoured by both adapters while the body
// is read, so that a huge or endless answer never sits whole in memory.

import type { FetchOptions, FetchResponse } from './types';

/** Reading a body stopped at the request's `maxBytes`. */
export class BodyTooLargeError extends Error {
  override readonly name = 'BodyTooLargeError';
  constructor(readonly maxBytes: number) {
    super(`The answer is larger than ${maxBytes} bytes.`);
  }
}

/** Joins the chunks of a body into one array. */
export function joinChunks(chunks: readonly Uint8Array[], length: number): Uint8Array {
  const all = new Uint8Array(length);
  let at = 0;
  for (const part of chunks) {
    all.set(part, at);
    at += part.length;
  }
  return all;
}

/** The body read up to the limit; past it the stream is cancelled and the read rejects. */
async function readStream(body: ReadableStream<Uint8Array> | null, maxBytes: number): Promise<Uint8Array> {
  if (body === null) return new Uint8Array(0);
  const reader = body.getReader();
  const chunks: Uint8Array[] = [];
  let length = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return joinChunks(chunks, length);
    length += value.length;
    if (length > maxBytes) {
      await reader.cancel().catch(() => {});
      throw new BodyTooLargeError(maxBytes);
    }
    chunks.push(value);
  }
}

/** The origin of a URL for messages; never its path or query, which may be private. */
function originOf(url: string): string {
  try {
    return new URL(url).origin;
  } catch {
    return 'that address';
  }
}

/**
 * The page's own fetch with the byte limit. A failure names only the origin:
 * a private calendar link carries its secret in its path or query.
 */
export async function limitedFetch(url: string, options: FetchOptions = {}): Promise<FetchResponse> {
  const { maxBytes, ...init } = options;
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (error) {
    const reason = error instanceof Error ? error.message.split(url).join(originOf(url)) : '';
    throw new Error(`The request to ${originOf(url)} failed${reason ? `: ${reason}` : '.'}`);
  }
  if (maxBytes === undefined) return response;
  let bytes: Promise<Uint8Array> | null = null;
  const read = () => (bytes ??= readStream(response.body, maxBytes));
  const text = async () => new TextDecoder().decode(await read());
  return {
    status: response.status,
    statusText: response.statusText,
    ok: response.ok,
    url: response.url,
    headers: response.headers,
    text,
    json: async () => JSON.parse(await text()),
    arrayBuffer: async () => {
      const all = await read();
      return all.buffer.slice(all.byteOffset, all.byteOffset + all.byteLength) as ArrayBuffer;
    },
  };
}
