// Handing a team's vault keys to a member's computer without the service ever
// seeing them: the asking computer publishes the public half of its own P-256
// key pair, and a computer already on the team seals the keys to it with a
// one-time key pair (ECDH, HKDF-SHA-256, AES-GCM). Web Crypto only.

import { base64ToBytes, bytesToBase64 } from '../lib/base64';
import { teamKeyLabel } from './labels';
import { base32Crockford, plain, randomBytes } from './seal';

export const ecdhP256: EcKeyImportParams & EcKeyGenParams = { name: 'ECDH', namedCurve: 'P-256' };

/** A computer's team key pair: base64 SPKI and base64 PKCS #8. */
export interface TeamKeyPair {
  pub: string;
  priv: string;
}

export const newerSealMessage = 'This key was sealed by a newer Tolvar.';

const sealVersion = 1;
const encoder = new TextEncoder();

async function exportPair(pair: CryptoKeyPair): Promise<TeamKeyPair> {
  const [pub, priv] = await Promise.all([
    crypto.subtle.exportKey('spki', pair.publicKey),
    crypto.subtle.exportKey('pkcs8', pair.privateKey),
  ]);
  return { pub: bytesToBase64(new Uint8Array(pub)), priv: bytesToBase64(new Uint8Array(priv)) };
}

export async function newTeamKeyPair(): Promise<TeamKeyPair> {
  return exportPair(await crypto.subtle.generateKey(ecdhP256, true, ['deriveBits']));
}

function importPublic(spki: string): Promise<CryptoKey> {
  return crypto.subtle.importKey('spki', plain(base64ToBytes(spki)), ecdhP256, true, []);
}

// The same key on both sides: ECDH, then HKDF with a zero salt and the team label.
async function sealingKey(privateKey: CryptoKey, publicKey: CryptoKey): Promise<CryptoKey> {
  const shared = await crypto.subtle.deriveBits({ name: 'ECDH', public: publicKey }, privateKey, 256);
  const material = await crypto.subtle.importKey('raw', shared, 'HKDF', false, ['deriveKey']);
  return crypto.subtle.deriveKey(
    { name: 'HKDF', hash: 'SHA-256', salt: new Uint8Array(32), info: encoder.encode(teamKeyLabel) },
    material,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

/** Seals a text so that only the holder of the private half of `publicKey` can open it. */
export async function sealForMember(publicKey: string, text: string): Promise<string> {
  const member = await importPublic(publicKey);
  const once = await crypto.subtle.generateKey(ecdhP256, true, ['deriveBits']);
  const iv = randomBytes(12);
  const key = await sealingKey(once.privateKey, member);
  const sealed = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, encoder.encode(text));
  const e = await crypto.subtle.exportKey('spki', once.publicKey);
  return JSON.stringify({
    v: sealVersion,
    e: bytesToBase64(new Uint8Array(e)),
    iv: bytesToBase64(iv),
    c: bytesToBase64(new Uint8Array(sealed)),
  });
}

/** Opens a record sealed for this computer; any other record fails. */
export async function openSealedKey(privateKey: string, sealed: string): Promise<string> {
  const record: unknown = JSON.parse(sealed);
  const fields = (typeof record === 'object' && record !== null ? record : {}) as Record<string, unknown>;
  if (fields.v !== sealVersion) throw new Error(newerSealMessage);
  const { e, iv, c } = fields;
  if (typeof e !== 'string' || typeof iv !== 'string' || typeof c !== 'string') throw new Error('This sealed key is incomplete.');
  const own = await crypto.subtle.importKey('pkcs8', plain(base64ToBytes(privateKey)), ecdhP256, false, ['deriveBits']);
  const key = await sealingKey(own, await importPublic(e));
  const opened = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: plain(base64ToBytes(iv)) }, key, plain(base64ToBytes(c)));
  return new TextDecoder('utf-8', { fatal: true }).decode(opened);
}

/**
 * A short code of a public key that two people can read to each other: the
 * service only relays keys, so comparing this is how a joining PC's key is
 * known to be its own before the team's keys are sealed to it.
 */
export async function keyFingerprint(publicKey: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', plain(base64ToBytes(publicKey))));
  const code = base32Crockford(digest.subarray(0, 10), 16);
  return code.match(/.{4}/g)!.join('-');
}
