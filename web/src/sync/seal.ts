// Sealing: everything sync puts into a sync folder or through the team relay is
// encrypted and authenticated under keys derived from the vault's master key,
// and bound to its name. The recovery key the user writes down protects the
// master key in the folder's vault descriptor. Web Crypto only; nothing here
// touches the database or the disk.

import { base64ToBytes, bytesToBase64 } from '../lib/base64';
import { blobLabel, keyLabels, type KeyPurpose } from './labels';

/** Where fresh random bytes come from; tests pass a fixed one. */
export type RandomSource = (count: number) => Uint8Array;

/** The keys of one sync pass, derived afresh from the master key. */
export interface SyncKeys {
  /** AES-GCM: change files and device heads. */
  changes: CryptoKey;
  /** AES-GCM: file blobs (receipts, attachments, the logo). */
  files: CryptoKey;
  /** HMAC-SHA-256: keyed ids of blobs and derived row uids. */
  ids: CryptoKey;
}

export type KeyKind = 'AES' | 'HMAC';

const encoder = new TextEncoder();

/** The bytes as a view of a plain array buffer, which Web Crypto and Blob take. */
export function plain(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return bytes.buffer instanceof ArrayBuffer ? (bytes as Uint8Array<ArrayBuffer>) : new Uint8Array(bytes);
}

// getRandomValues fills at most this many bytes per call.
const randomSlice = 65536;

/** Bytes from the cryptographic random source. */
export function randomBytes(count: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(count);
  for (let at = 0; at < count; at += randomSlice) crypto.getRandomValues(bytes.subarray(at, at + randomSlice));
  return bytes;
}

/** A vault's master key: 32 random bytes. */
export function newMasterKey(): Uint8Array<ArrayBuffer> {
  return randomBytes(32);
}

/**
 * One key derived by HKDF-SHA-256 (empty salt, the purpose's label as info)
 * from the master key, or from the 16 recovery-key bytes for `recovery`. The key
 * cannot be exported and serves only its own operations.
 */
export async function deriveSyncKey(secret: Uint8Array, purpose: KeyPurpose, kind: KeyKind): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', plain(secret), 'HKDF', false, ['deriveKey']);
  const params: HkdfParams = { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(0), info: encoder.encode(keyLabels[purpose]) };
  return kind === 'AES'
    ? crypto.subtle.deriveKey(params, material, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt'])
    : crypto.subtle.deriveKey(params, material, { name: 'HMAC', hash: 'SHA-256', length: 256 }, false, ['sign']);
}

export async function deriveSyncKeys(master: Uint8Array): Promise<SyncKeys> {
  const changes = await deriveSyncKey(master, 'changes', 'AES');
  const files = await deriveSyncKey(master, 'files', 'AES');
  const ids = await deriveSyncKey(master, 'ids', 'HMAC');
  return { changes, files, ids };
}

const blobVersion = 1;
const ivLength = 12;
/** Version byte, vector and tag: the length of a sealed empty plaintext. */
export const shortestBlob = 1 + ivLength + 16;

export const unreadableBlobMessage = 'This sync file could not be read.';

function blobData(name: string): Uint8Array<ArrayBuffer> {
  return encoder.encode(blobLabel + name);
}

/** Version 1, a fresh 12-byte vector, then the AES-GCM ciphertext and tag; the name is bound in. */
export async function sealBlob(
  key: CryptoKey,
  name: string,
  plaintext: Uint8Array,
  random: RandomSource = randomBytes,
): Promise<Uint8Array<ArrayBuffer>> {
  const iv = plain(random(ivLength));
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: blobData(name), tagLength: 128 }, key, plain(plaintext));
  const blob = new Uint8Array(1 + ivLength + sealed.byteLength);
  blob[0] = blobVersion;
  blob.set(iv, 1);
  blob.set(new Uint8Array(sealed), 1 + ivLength);
  return blob;
}

/**
 * The plaintext of a blob sealed under this key and name. A blob too short or
 * of another version is refused before decrypting; a wrong key, name or any
 * changed byte rejects with the platform's own error.
 */
export async function openBlob(key: CryptoKey, name: string, blob: Uint8Array): Promise<Uint8Array<ArrayBuffer>> {
  if (blob.length < shortestBlob || blob[0] !== blobVersion) throw new Error(unreadableBlobMessage);
  const bytes = plain(blob);
  const opened = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: bytes.subarray(1, 1 + ivLength), additionalData: blobData(name), tagLength: 128 },
    key,
    bytes.subarray(1 + ivLength),
  );
  return new Uint8Array(opened);
}

function base64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// A capture of many new rows wants many ids; one draw from the random source
// serves 256 of them, and every byte is handed out once.
const idBytes = 16;
const idPool = new Uint8Array(idBytes * 256);
let idPoolAt = idPool.length;

/** 16 random bytes as 22 base64url characters: vault ids and new row uids. */
export function randomId(): string {
  if (idPoolAt === idPool.length) {
    crypto.getRandomValues(idPool);
    idPoolAt = 0;
  }
  const id = base64Url(idPool.subarray(idPoolAt, idPoolAt + idBytes));
  idPoolAt += idBytes;
  return id;
}

/** The keyed id of a text: the same on every computer of the vault, different in any other vault. */
export async function hmacId(keys: Pick<SyncKeys, 'ids'>, text: string): Promise<string> {
  const mac = await crypto.subtle.sign('HMAC', keys.ids, encoder.encode(text));
  return base64Url(new Uint8Array(mac, 0, 16));
}

/** The SHA-256 digest as standard base64 (44 characters). */
export async function sha256Base64(bytes: Uint8Array): Promise<string> {
  return bytesToBase64(new Uint8Array(await crypto.subtle.digest('SHA-256', plain(bytes))));
}

// ---- the recovery key -------------------------------------------------------

/** Digits and capitals without I, L, O and U. */
export const crockfordAlphabet = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

/** The first n characters of the bytes in base 32, most significant bit first, the last bits padded with zeros. */
export function base32Crockford(bytes: Uint8Array, n: number): string {
  let text = '';
  let buffer = 0;
  let bits = 0;
  for (const byte of bytes) {
    buffer = ((buffer << 8) | byte) & 0xfff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      text += crockfordAlphabet[(buffer >> bits) & 31];
    }
  }
  if (bits > 0) text += crockfordAlphabet[(buffer << (5 - bits)) & 31];
  return text.slice(0, n);
}

/** Two check characters: FNV-1a (32 bits) over the characters, folded once. */
export function recoveryCheckCode(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
  h = (h ^ (h >>> 15)) >>> 0;
  return crockfordAlphabet[h & 31]! + crockfordAlphabet[(h >>> 5) & 31]!;
}

const recoveryBytes = 16;
const recoveryDataChars = 26;

/** A new recovery key as shown: 28 characters (26 of key, 2 of check) in 7 groups of 4 joined by "-". */
export function newRecoveryKey(random: RandomSource = randomBytes): string {
  const body = base32Crockford(random(recoveryBytes), recoveryDataChars);
  return (body + recoveryCheckCode(body)).match(/.{4}/g)!.join('-');
}

export const recoveryKeyMessage = "That recovery key isn't right. Check it and try again.";

/** A typed recovery key that is malformed or does not open the vault. */
export class RecoveryKeyError extends Error {
  constructor() {
    super(recoveryKeyMessage);
    this.name = 'RecoveryKeyError';
  }
}

/**
 * The 16 secret bytes of a typed recovery key. Case, white space and dashes do
 * not matter, and O, I and L count as the digits they resemble.
 */
export function parseRecoveryKey(typed: string): Uint8Array<ArrayBuffer> {
  const text = typed.toUpperCase().replace(/[\s-]/g, '').replace(/O/g, '0').replace(/[IL]/g, '1');
  if (text.length !== recoveryDataChars + 2) throw new RecoveryKeyError();
  const values = Array.from(text, (char) => crockfordAlphabet.indexOf(char));
  if (values.includes(-1)) throw new RecoveryKeyError();
  const body = text.slice(0, recoveryDataChars);
  if (recoveryCheckCode(body) !== text.slice(recoveryDataChars)) throw new RecoveryKeyError();
  const bytes = new Uint8Array(recoveryBytes);
  let buffer = 0;
  let bits = 0;
  let at = 0;
  for (const value of values.slice(0, recoveryDataChars)) {
    buffer = ((buffer << 5) | value) & 0x1fff;
    bits += 5;
    // The 130 bits hold the 128 of the key and 2 that are ignored.
    if (bits >= 8 && at < recoveryBytes) {
      bits -= 8;
      bytes[at++] = (buffer >> bits) & 0xff;
    }
  }
  return bytes;
}

const masterName = 'master';
const masterLength = 32;

/** The master key sealed under the recovery key, as the 84 base64 characters of the vault descriptor's `key`. */
export async function wrapMasterKey(master: Uint8Array, recoveryKey: string, random: RandomSource = randomBytes): Promise<string> {
  const key = await deriveSyncKey(parseRecoveryKey(recoveryKey), 'recovery', 'AES');
  return bytesToBase64(await sealBlob(key, masterName, master, random));
}

/**
 * The master key inside a wrapped key. A mistyped recovery key and a
 * well-formed key of another vault fail alike, with `RecoveryKeyError`.
 */
export async function unwrapMasterKey(wrapped: string, recoveryKey: string): Promise<Uint8Array<ArrayBuffer>> {
  const key = await deriveSyncKey(parseRecoveryKey(recoveryKey), 'recovery', 'AES');
  let master: Uint8Array<ArrayBuffer>;
  try {
    master = await openBlob(key, masterName, base64ToBytes(wrapped));
  } catch {
    throw new RecoveryKeyError();
  }
  if (master.length !== masterLength) throw new RecoveryKeyError();
  return master;
}
