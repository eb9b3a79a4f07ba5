import { createHash, createHmac } from 'node:crypto';
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { vaultTag } from './folder';
import {
  base32Crockford,
  deriveSyncKey,
  deriveSyncKeys,
  hmacId,
  newMasterKey,
  newRecoveryKey,
  openBlob,
  parseRecoveryKey,
  randomId,
  recoveryCheckCode,
  RecoveryKeyError,
  recoveryKeyMessage,
  sealBlob,
  sha256Base64,
  unwrapMasterKey,
  wrapMasterKey,
} from './seal';
import { counting, fixedRandom, nodeKey, nodeOpen, nodeSeal } from './testing';

const master = counting(32, 100);
const recoveryBytes = counting(16, 7);
const iv = counting(12, 200);
const utf8 = (text: string) => new TextEncoder().encode(text);
const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');

describe('sealed formats against node:crypto', () => {
  it('gives the exact bytes of a head, a file blob, the wrapped master key, keyed ids and the vault tag', async () => {
    const keys = await deriveSyncKeys(master);
    const head = utf8('{"f":0,"to":3,"k":{"abcdqrstuv":2}}');
    const file = counting(300, 9);

    const sealedHead = await sealBlob(keys.changes, 'head:abcd234567', head, fixedRandom(iv));
    expect(hex(sealedHead)).toBe(hex(nodeSeal(nodeKey(master, 'tolvar-sync-changes'), 'head:abcd234567', head, iv)));

    const sealedFile = await sealBlob(keys.files, 'Qm9vay1rZWVwaW5nLWJsb2', file, fixedRandom(iv));
    expect(hex(sealedFile)).toBe(hex(nodeSeal(nodeKey(master, 'tolvar-sync-files'), 'Qm9vay1rZWVwaW5nLWJsb2', file, iv)));

    const recoveryKey = newRecoveryKey(fixedRandom(recoveryBytes));
    const wrapped = await wrapMasterKey(master, recoveryKey, fixedRandom(iv));
    const expected = nodeSeal(nodeKey(recoveryBytes, 'tolvar-sync-recovery'), 'master', master, iv);
    expect(wrapped).toBe(expected.toString('base64'));
    expect(wrapped).toHaveLength(84);

    const idKey = nodeKey(master, 'tolvar-sync-ids');
    const nodeId = (text: string) => createHmac('sha256', idKey).update(text, 'utf8').digest().subarray(0, 16).toString('base64url');
    const uidText = 'project_tasks:4Zq8PvY1nJd3aWk0sLtXbA:Hx2_c-9RmQeTfUo7yG5iNw';
    expect(await hmacId(keys, uidText)).toBe(nodeId(uidText));
    const blobText = 'file:' + (await sha256Base64(file));
    expect(blobText).toBe('file:' + createHash('sha256').update(file).digest('base64'));
    expect(await hmacId(keys, blobText)).toBe(nodeId(blobText));

    const vault = 'Vh7Kq2mXr9TbLp4sWc1eZa';
    const digest = createHash('sha256').update('tolvar-vault-tag:' + vault, 'utf8').digest();
    const tag = Array.from(digest.subarray(0, 4), (b) => 'abcdefghijklmnopqrstuvwxyz234567'[b & 31]).join('');
    expect(await vaultTag(vault)).toBe(tag);
  });

  it('opens what node sealed, and node opens what it sealed', async () => {
    const keys = await deriveSyncKeys(master);
    const text = utf8('{"f":5,"o":[]}');
    const byNode = nodeSeal(nodeKey(master, 'tolvar-sync-changes'), 'abcd234567-00000001-00000001.tol', text, iv);
    expect(await openBlob(keys.changes, 'abcd234567-00000001-00000001.tol', byNode)).toEqual(new Uint8Array(text));
    const ours = await sealBlob(keys.changes, 'x', text);
    expect(new Uint8Array(nodeOpen(nodeKey(master, 'tolvar-sync-changes'), 'x', ours))).toEqual(new Uint8Array(text));
  });
});

describe('sealBlob and openBlob', () => {
  it('seals empty plaintext into 29 bytes and opens it back', async () => {
    const { changes } = await deriveSyncKeys(master);
    const blob = await sealBlob(changes, 'n', new Uint8Array(0));
    expect(blob).toHaveLength(29);
    expect(await openBlob(changes, 'n', blob)).toEqual(new Uint8Array(0));
  });

  it('draws a fresh vector for every seal', async () => {
    const { changes } = await deriveSyncKeys(master);
    const plaintext = utf8('same');
    const [a, b] = [await sealBlob(changes, 'n', plaintext), await sealBlob(changes, 'n', plaintext)];
    expect(hex(a)).not.toBe(hex(b));
    expect(await openBlob(changes, 'n', a)).toEqual(plaintext);
    expect(await openBlob(changes, 'n', b)).toEqual(plaintext);
  });

  it('refuses a blob that is not the one sealed under this key and name', async () => {
    const keys = await deriveSyncKeys(master);
    const other = await deriveSyncKeys(counting(32, 1));
    const blob = await sealBlob(keys.changes, 'heads/abc', utf8('content'));
    const flipped = (at: number) => blob.map((byte, i) => (i === at ? byte ^ 1 : byte));
    const cases: [string, CryptoKey, string, Uint8Array, string | null][] = [
      ['28 bytes', keys.changes, 'heads/abc', blob.subarray(0, 28), 'This sync file could not be read.'],
      ['version 2', keys.changes, 'heads/abc', Uint8Array.of(2, ...blob.subarray(1)), 'This sync file could not be read.'],
      ['another name', keys.changes, 'heads/abd', blob, null],
      ['another key of the vault', keys.files, 'heads/abc', blob, null],
      ['the same key of another vault', other.changes, 'heads/abc', blob, null],
      ['a flipped vector byte', keys.changes, 'heads/abc', flipped(5), null],
      ['a flipped ciphertext byte', keys.changes, 'heads/abc', flipped(14), null],
      ['a flipped tag byte', keys.changes, 'heads/abc', flipped(blob.length - 1), null],
    ];
    for (const [label, key, name, bytes, message] of cases) {
      const opening = openBlob(key, name, bytes);
      if (message) await expect(opening, label).rejects.toThrow(message);
      else await expect(opening, label).rejects.toThrow();
    }
  });

  it('refuses version 2 without decrypting, whatever follows', async () => {
    // An HMAC key cannot decrypt at all, so only the version test can answer.
    const { ids } = await deriveSyncKeys(master);
    await expect(openBlob(ids, 'n', Uint8Array.of(2, ...new Uint8Array(40)))).rejects.toThrow('This sync file could not be read.');
  });
});

describe('ids', () => {
  it('makes 22-character random ids that do not repeat, across refills of their pool', () => {
    const ids = Array.from({ length: 600 }, randomId);
    for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(new Set(ids).size).toBe(ids.length);
  });

  it('keys ids to the vault: the same text gives the same id in the vault and another in any other', async () => {
    const here = await hmacId(await deriveSyncKeys(master), 'clients:harvest:42');
    const again = await hmacId(await deriveSyncKeys(Uint8Array.from(master)), 'clients:harvest:42');
    const elsewhere = await hmacId(await deriveSyncKeys(newMasterKey()), 'clients:harvest:42');
    expect(here).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(again).toBe(here);
    expect(elsewhere).not.toBe(here);
  });

  it('derives keys that cannot leave Web Crypto', async () => {
    const key = await deriveSyncKey(master, 'ids', 'HMAC');
    expect(key.extractable).toBe(false);
    expect(key.usages).toEqual(['sign']);
    await expect(crypto.subtle.exportKey('raw', key)).rejects.toThrow();
  });
});

describe('the recovery key', () => {
  it('encodes base 32 and the check code as written out', () => {
    expect(base32Crockford(utf8('abc'), 5)).toBe('C5H66');
    expect(base32Crockford(utf8('abc'), 3)).toBe('C5H');
    expect(recoveryCheckCode('abc')).toBe('4C');
  });

  it('shows 7 groups of 4 whose 26th character carries 3 bits and two zeros', () => {
    for (let i = 0; i < 50; i++) {
      const key = newRecoveryKey();
      expect(key).toMatch(/^([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{4}$/);
      expect('048CGMRW').toContain(key.replace(/-/g, '')[25]);
      expect(parseRecoveryKey(key)).toHaveLength(16);
    }
  });

  it('reads back the bytes of any key it shows', () => {
    fc.assert(
      fc.property(fc.uint8Array({ minLength: 16, maxLength: 16 }), (bytes) => {
        expect(parseRecoveryKey(newRecoveryKey(fixedRandom(bytes)))).toEqual(bytes);
      }),
    );
  });

  // 08 00 … starts the text with 1 and 0, so the look-alike letters are tried.
  const bytes = Uint8Array.of(8, 0, 0x42, 0x10, 0x84, 0x21, 0, 0x55, 0xaa, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde);
  const shown = newRecoveryKey(fixedRandom(bytes));
  const plain = shown.replace(/-/g, '');

  it('reads the key however it is typed', () => {
    expect(plain).toMatch(/0/);
    expect(plain).toMatch(/1/);
    let alternate = 0;
    const spellings = [
      shown,
      shown.toLowerCase(),
      shown.replace(/-/g, ' '),
      plain,
      ` ${plain.slice(0, 10)}\t${plain.slice(10)}\n`,
      shown.replace(/0/g, 'O'),
      shown.replace(/0/g, 'o'),
      shown.replace(/1/g, () => (alternate++ % 2 === 0 ? 'I' : 'l')),
    ];
    for (const typed of spellings) expect(parseRecoveryKey(typed), typed).toEqual(bytes);
  });

  it('refuses a key of the wrong length, with a character outside the alphabet or a wrong check', () => {
    const otherChar = (char: string) => (char === 'A' ? 'B' : 'A');
    const refused = [
      plain.slice(0, 10) + 'U' + plain.slice(11),
      plain.slice(0, 27),
      plain + '0',
      otherChar(plain[0]!) + plain.slice(1),
      plain.slice(0, 27) + otherChar(plain[27]!),
      plain.slice(0, 12) + '*' + plain.slice(13),
      '',
    ];
    for (const typed of refused) {
      expect(() => parseRecoveryKey(typed), typed).toThrow(RecoveryKeyError);
    }
    expect(() => parseRecoveryKey('')).toThrow(recoveryKeyMessage);
  });

  it('unwraps the master key with its own key only', async () => {
    const wrapped = await wrapMasterKey(master, shown);
    expect(wrapped).toHaveLength(84);
    expect(await unwrapMasterKey(wrapped, shown.toLowerCase())).toEqual(master);

    // A key that passes its check but belongs to another vault.
    const another = newRecoveryKey();
    const failures: [string, string][] = [
      [wrapped, another],
      [wrapped, plain.slice(0, 27)],
      ['not base64 at all!', shown],
      [wrapped.slice(0, 40), shown],
    ];
    for (const [text, key] of failures) {
      const error = await unwrapMasterKey(text, key).then(() => null, (e: unknown) => e);
      expect(error).toBeInstanceOf(RecoveryKeyError);
      expect(error).toMatchObject({ name: 'RecoveryKeyError', message: "That recovery key isn't right. Check it and try again." });
    }
  });
});
