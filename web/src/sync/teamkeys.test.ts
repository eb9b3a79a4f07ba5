// Team key sealing, checked against node:crypto as an independent reference:
// the label and salt are spelled out here, so a change in the code fails.
import { createCipheriv, createDecipheriv, createPrivateKey, createPublicKey, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { newerSealMessage, newTeamKeyPair, openSealedKey, sealForMember } from './teamkeys';

const label = 'tolvar-team-key';

function nodeSealingKey(privateKey: ReturnType<typeof createPrivateKey>, publicKey: ReturnType<typeof createPublicKey>): Buffer {
  const shared = diffieHellman({ privateKey, publicKey });
  return Buffer.from(hkdfSync('sha256', shared, Buffer.alloc(32), label, 32));
}

function nodeSeal(memberPub: string, text: string): string {
  const once = generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const key = nodeSealingKey(once.privateKey, createPublicKey({ key: Buffer.from(memberPub, 'base64'), format: 'der', type: 'spki' }));
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const c = Buffer.concat([cipher.update(text, 'utf8'), cipher.final(), cipher.getAuthTag()]);
  const e = once.publicKey.export({ format: 'der', type: 'spki' });
  return JSON.stringify({ v: 1, e: e.toString('base64'), iv: iv.toString('base64'), c: c.toString('base64') });
}

function nodeOpen(priv: string, sealed: string): string {
  const { e, iv, c } = JSON.parse(sealed) as { e: string; iv: string; c: string };
  const key = nodeSealingKey(
    createPrivateKey({ key: Buffer.from(priv, 'base64'), format: 'der', type: 'pkcs8' }),
    createPublicKey({ key: Buffer.from(e, 'base64'), format: 'der', type: 'spki' }),
  );
  const body = Buffer.from(c, 'base64');
  const decipher = createDecipheriv('aes-256-gcm', key, Buffer.from(iv, 'base64'));
  decipher.setAuthTag(body.subarray(body.length - 16));
  return Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]).toString('utf8');
}

const vaultKeys = JSON.stringify({ vault: 'v-Ærøskøbing', master: Buffer.alloc(32, 7).toString('base64') });

const failureOf = (work: Promise<unknown>) =>
  work.then(
    () => 'resolved',
    (failure: unknown) => failure,
  );

describe('team keys', () => {
  it('makes a P-256 pair in the published encodings', async () => {
    const pair = await newTeamKeyPair();
    expect(pair.pub).toHaveLength(124);
    expect(Buffer.from(pair.pub, 'base64')).toHaveLength(91);
    const priv = createPrivateKey({ key: Buffer.from(pair.priv, 'base64'), format: 'der', type: 'pkcs8' });
    expect(priv.asymmetricKeyDetails?.namedCurve).toBe('prime256v1');
  });

  it('opens a record sealed for its pair only, and sealing twice gives two records', async () => {
    const [mine, other] = await Promise.all([newTeamKeyPair(), newTeamKeyPair()]);
    const first = await sealForMember(mine.pub, vaultKeys);
    const second = await sealForMember(mine.pub, vaultKeys);
    expect(Object.keys(JSON.parse(first))).toEqual(['v', 'e', 'iv', 'c']);
    expect(JSON.parse(first).v).toBe(1);
    for (const field of ['e', 'iv', 'c']) expect(JSON.parse(first)[field]).not.toBe(JSON.parse(second)[field]);
    expect(await openSealedKey(mine.priv, first)).toBe(vaultKeys);
    expect(await openSealedKey(mine.priv, second)).toBe(vaultKeys);
    expect(await failureOf(openSealedKey(other.priv, first))).toBeInstanceOf(Error);
  });

  it('agrees with an independent version both ways', async () => {
    const pair = await newTeamKeyPair();
    expect(await openSealedKey(pair.priv, nodeSeal(pair.pub, vaultKeys))).toBe(vaultKeys);
    expect(nodeOpen(pair.priv, await sealForMember(pair.pub, vaultKeys))).toBe(vaultKeys);
  });

  it('refuses another version before touching any key, and an altered record', async () => {
    const pair = await newTeamKeyPair();
    const sealed = JSON.parse(await sealForMember(pair.pub, vaultKeys)) as Record<string, unknown>;
    for (const v of [2, '1', undefined]) {
      const failure = await failureOf(openSealedKey('not a key at all', JSON.stringify({ ...sealed, v })));
      expect((failure as Error).message).toBe(newerSealMessage);
    }
    const c = Buffer.from(sealed.c as string, 'base64');
    c[0]! ^= 1;
    const altered = await failureOf(openSealedKey(pair.priv, JSON.stringify({ ...sealed, c: c.toString('base64') })));
    expect(altered).toBeInstanceOf(Error);
    expect((altered as Error).message).not.toBe(newerSealMessage);
  });
});
