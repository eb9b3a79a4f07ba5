import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  changeFileName,
  coversRange,
  listChangeFiles,
  readChangeFile,
  readHeads,
  readOtherDevices,
  readVault,
  vaultTag,
  newDeviceId,
  writeChangeFile,
  writeVault,
  unreadableRetryMs,
  type ChangeFileBody,
  type ChangeFileInfo,
  type UnreadableMemory,
} from './folder';
import type { SyncOp } from './model';
import { SyncProblem } from './problems';
import { deriveSyncKeys, newRecoveryKey, sealBlob, unwrapMasterKey, type SyncKeys } from './seal';
import { counting, fixedRandom, nodeKey, nodeOpen, nodeSeal, tempSyncFolder, type TempSyncFolder } from './testing';

const master = counting(32, 100);
const changesKey = nodeKey(master, 'tolvar-sync-changes');
const iv = counting(12, 200);
const utf8 = (text: string) => new TextEncoder().encode(text);

let folder: TempSyncFolder;
let keys: SyncKeys;

beforeEach(async () => {
  folder = await tempSyncFolder();
  keys = await deriveSyncKeys(master);
});

afterEach(async () => {
  await folder.remove();
});

/** Writes a file straight into the temporary folder, past the code under test. */
async function put(path: string, content: Uint8Array | string): Promise<void> {
  const full = join(folder.base, path);
  await mkdir(join(full, '..'), { recursive: true });
  await writeFile(full, content);
}

/** Every path the code touched is the base, "/" and a name of the folder's layout. */
function expectOnlyLayoutPaths(): void {
  expect(folder.touched.length).toBeGreaterThan(0);
  for (const path of folder.touched) {
    expect(path.startsWith(folder.base + '/'), path).toBe(true);
    expect(path.slice(folder.base.length + 1), path).toMatch(/^(vault\.json|changes|heads|(changes|heads)\/[^/]+)$/);
  }
}

const op = (u: string): SyncOp => ({ u, t: 'clients', d: { name: u }, ts: { '*': '0loyw3v28:abcdefghij' } });

describe('a folder written elsewhere', () => {
  it('reads back through the vault, the recovery key, heads, change files and the other devices', async () => {
    const vault = 'Vh7Kq2mXr9TbLp4sWc1eZa';
    const tag = await vaultTag(vault);
    const [a, b] = [`${tag}aaaaaa`, `${tag}bbbbbb`];
    const recoveryBytes = counting(16, 7);
    const recoveryKey = newRecoveryKey(fixedRandom(recoveryBytes));
    const wrapped = nodeSeal(nodeKey(recoveryBytes, 'tolvar-sync-recovery'), 'master', master, iv).toString('base64');
    const seal = (name: string, body: object) => nodeSeal(changesKey, name, gzipSync(JSON.stringify(body)), iv);

    await put('vault.json', JSON.stringify({ format: 1, vault, key: wrapped }));
    await put(`heads/${a}.tol`, nodeSeal(changesKey, `head:${a}`, utf8(JSON.stringify({ f: 0, to: 2, k: { [b]: 1 } })), iv));
    await put(`changes/${a}-00000001-00000002.tol`, seal(`${a}-00000001-00000002.tol`, { f: 0, o: [op('a1'), op('a2')] }));
    await put(`changes/${b}-00000001-00000001.tol`, seal(`${b}-00000001-00000001.tol`, { f: 1000, o: [op('b1')] }));
    await put(`changes/~${a}-00000003-00000003.tol.tmp`, 'half');
    await put('changes/zzzzzzzzzz-00000001-00000001.tol', seal('zzzzzzzzzz-00000001-00000001.tol', { f: 0, o: [op('z')] }));

    const descriptor = await readVault(folder.files, folder.base);
    expect(descriptor).toEqual({ format: 1, vault, key: wrapped });
    const read = await deriveSyncKeys(await unwrapMasterKey(descriptor!.key, recoveryKey));
    expect([...(await readHeads(folder.files, folder.base, read, tag))]).toEqual([[a, { f: 0, to: 2, k: { [b]: 1 } }]]);
    const list = await listChangeFiles(folder.files, folder.base, tag);
    expect(list.map((file) => file.name).sort()).toEqual([`${a}-00000001-00000002.tol`, `${b}-00000001-00000001.tol`]);
    expect(await readChangeFile(folder.files, folder.base, read, `${b}-00000001-00000001.tol`)).toEqual({ f: 1000, o: [op('b1')] });

    const others = await readOtherDevices(folder.files, folder.base, read, list, new Map(), null);
    expect(others.ops.map((o) => o.u).sort()).toEqual(['a1', 'a2', 'b1']);
    expect(others.read).toEqual(new Map([[a, 2], [b, 1]]));
    expect(others).toMatchObject({ waiting: [], floor: 1000 });
    expectOnlyLayoutPaths();
  });

  it('writes what node opens: the vault descriptor and a gzipped, sealed change file', async () => {
    await writeVault(folder.files, folder.base, 'Vh7Kq2mXr9TbLp4sWc1eZa', 'a2V5');
    await folder.files.ensureDir(folder.base + '/changes');
    const name = changeFileName('abcd234567', 7, 7);
    const json = JSON.stringify({ f: 3, o: [op('x')] });
    await writeChangeFile(folder.files, folder.base, keys, name, json);

    expect(await readFile(join(folder.base, 'vault.json'), 'utf8')).toBe('{"format":1,"vault":"Vh7Kq2mXr9TbLp4sWc1eZa","key":"a2V5"}');
    const sealed = await readFile(join(folder.base, 'changes', 'abcd234567-00000007-00000007.tol'));
    expect(gunzipSync(nodeOpen(changesKey, name, sealed)).toString('utf8')).toBe(json);
    expectOnlyLayoutPaths();
  });
});

describe('readVault', () => {
  it.each([
    ['{"format":2,"vault":"v"}', 'update'],
    ['{"format":7,"vault":"v","key":"k"}', 'update'],
    ['{"format":1,"vault":"v","key":"k"}', { format: 1, vault: 'v', key: 'k' }],
    // A descriptor that is there but cannot be read is damaged, which is no missing folder.
    ['{"format":1,"vault":"v"}', 'vault'],
    ['{"format":1,"vault":5,"key":"k"}', 'vault'],
    ['{"format":"1","vault":"v","key":"k"}', 'vault'],
    ['{"vault":"v","key":"k"}', 'vault'],
    ['{"format":2}', 'vault'],
    ['[1,"v","k"]', 'vault'],
    ['not json', 'vault'],
    ['{"format":1,"vault":"v","ke', 'vault'],
    // Still empty while the cloud app brings it down.
    ['', null],
  ])('%s reads as %j', async (text, want) => {
    await put('vault.json', text);
    const reading = readVault(folder.files, folder.base);
    if (want === 'update') {
      await expect(reading).rejects.toBeInstanceOf(SyncProblem);
      await expect(reading).rejects.toMatchObject({ kind: 'update', message: 'Update Tolvar on this PC to keep syncing.' });
    } else if (want === 'vault') {
      await expect(reading).rejects.toMatchObject({
        kind: 'vault',
        message: "The sync folder's vault.json file is damaged, so Tolvar can't sync. Bring back an earlier version of that file with your cloud app, or set up sync again.",
      });
    } else {
      expect(await reading).toEqual(want);
    }
  });

  it('reads a missing descriptor as none and an undecodable one as damaged', async () => {
    expect(await readVault(folder.files, folder.base)).toBeNull();
    await put('vault.json', Uint8Array.of(0x7b, 0xff, 0x7d));
    await expect(readVault(folder.files, folder.base)).rejects.toMatchObject({ kind: 'vault' });
  });
});

describe('device ids and file names', () => {
  it('starts every device id of a vault with its tag', async () => {
    const tag = await vaultTag('Vh7Kq2mXr9TbLp4sWc1eZa');
    expect(tag).toMatch(/^[a-z2-7]{4}$/);
    const ids = await Promise.all(Array.from({ length: 20 }, () => newDeviceId('Vh7Kq2mXr9TbLp4sWc1eZa')));
    for (const id of ids) expect(id).toMatch(new RegExp(`^${tag}[a-z2-7]{6}$`));
    expect(new Set(ids).size).toBe(ids.length);
    expect(await vaultTag('Vh7Kq2mXr9TbLp4sWc1eZb')).not.toBe(tag);
  });

  it('names change files with 8-digit numbers and refuses numbers that would never be listed', () => {
    expect(changeFileName('abcdefghij', 1, 3)).toBe('abcdefghij-00000001-00000003.tol');
    expect(changeFileName('abcdefghij', 99_999_999, 99_999_999)).toBe('abcdefghij-99999999-99999999.tol');
    for (const n of [0, 100_000_000, 1.5, -1]) expect(() => changeFileName('abcdefghij', 1, n)).toThrow(RangeError);
  });
});

describe('listChangeFiles', () => {
  const names = [
    'abcdefghij-00000001-00000003.tol',
    'abcdefghij-00000003-00000003.tol',
    'abcdefghij-00000000-00000003.tol',
    'abcdefghij-00000004-00000003.tol',
    'abcdefghij-0000001-00000003.tol',
    'ABCDEFGHIJ-00000001-00000003.tol',
    'abcdefghij-00000001-00000003.tmp',
    'abcdefghij-00000001-00000003.tol.tmp',
    '~abcdefghij-00000004-00000004.tol.tmp',
    'abcdefghij-00000001-00000003 (1).tol',
    'abcdefghi-00000001-00000001.tol',
    'zyxw234567-00000002-00000009.tol',
  ];

  beforeEach(async () => {
    for (const name of names) await put(`changes/${name}`, '');
  });

  it.each([
    ['', [['abcdefghij', 1, 3], ['abcdefghij', 3, 3], ['zyxw234567', 2, 9]]],
    ['abcd', [['abcdefghij', 1, 3], ['abcdefghij', 3, 3]]],
    ['zyxw', [['zyxw234567', 2, 9]]],
    ['qqqq', []],
  ])('with prefix %j keeps only well-formed names of those devices', async (prefix, want) => {
    const listed = await listChangeFiles(folder.files, folder.base, prefix);
    const brief = listed.map((file) => [file.device, file.from, file.to]);
    expect(brief.sort()).toEqual(want);
    for (const file of listed) expect(file.name).toBe(changeFileName(file.device, file.from, file.to));
    expectOnlyLayoutPaths();
  });

  it('lists a missing folder as empty', async () => {
    const empty = await tempSyncFolder();
    expect(await listChangeFiles(empty.files, empty.base)).toEqual([]);
    await empty.remove();
  });
});

describe('reading change files and heads', () => {
  const name = 'abcdefghij-00000001-00000001.tol';

  it('reads any damaged file as none, leaving no unhandled rejection', async () => {
    const stray: unknown[] = [];
    const onStray = (reason: unknown) => stray.push(reason);
    process.on('unhandledRejection', onStray);
    try {
      const zipped = gzipSync(JSON.stringify({ f: 0, o: [op('x')] }));
      const cut = zipped.subarray(0, zipped.length - 6);
      const bent = zipped.map((byte, i) => (i === 14 ? byte ^ 0xff : byte));
      const bodies: Uint8Array[] = [
        cut,
        bent,
        Uint8Array.of(1, 2, 3),
        gzipSync('not json'),
        gzipSync('{"o":[]}'),
        gzipSync('{"f":0,"o":{}}'),
        gzipSync('{"f":0,"o":[],"k":{"a":"1"}}'),
        utf8('{"f":0,"o":[]}'),
      ];
      for (const body of bodies) {
        await put(`changes/${name}`, await sealBlob(keys.changes, name, body));
        expect(await readChangeFile(folder.files, folder.base, keys, name)).toBeNull();
      }
      const good = await sealBlob(keys.changes, name, gzipSync('{"f":0,"o":[]}'));
      const damaged: Uint8Array[] = [
        good.subarray(0, good.length - 1),
        good.subarray(0, 20),
        await sealBlob(keys.files, name, gzipSync('{"f":0,"o":[]}')),
      ];
      for (const bytes of damaged) {
        await put(`changes/${name}`, bytes);
        expect(await readChangeFile(folder.files, folder.base, keys, name)).toBeNull();
      }
      expect(await readChangeFile(folder.files, folder.base, keys, 'abcdefghij-00000002-00000002.tol')).toBeNull();
      await new Promise((resolve) => setTimeout(resolve, 50));
    } finally {
      process.off('unhandledRejection', onStray);
    }
    expect(stray).toEqual([]);
  });

  it('keeps a head that cannot be opened as none and leaves out other names', async () => {
    const head = (device: string, under = device) =>
      sealBlob(keys.changes, `head:${under}`, utf8(JSON.stringify({ f: 5, to: 9, k: { abcdzzzzzz: 4 } })));
    await put('heads/abcdaaaaaa.tol', await head('abcdaaaaaa'));
    await put('heads/abcdbbbbbb.tol', await head('abcdbbbbbb', 'abcdaaaaaa'));
    await put('heads/abcdcccccc.tol', 'cut short');
    await put('heads/abcddddddd.tol', await sealBlob(keys.changes, 'head:abcddddddd', utf8('{"f":5,"to":9}')));
    await put('heads/zyxwaaaaaa.tol', await head('zyxwaaaaaa'));
    await put('heads/~abcdeeeeee.tol.tmp', await head('abcdeeeeee'));
    await put('heads/abcdeeeeee.json', await head('abcdeeeeee'));

    const heads = await readHeads(folder.files, folder.base, keys, 'abcd');
    expect(new Map([...heads].sort())).toEqual(
      new Map([
        ['abcdaaaaaa', { f: 5, to: 9, k: { abcdzzzzzz: 4 } }],
        ['abcdbbbbbb', null],
        ['abcdcccccc', null],
        ['abcddddddd', null],
      ]),
    );
    expectOnlyLayoutPaths();
  });
});

describe('coversRange', () => {
  it.each([
    [[[1, 3], [4, 9]], 0, 9, true],
    [[[1, 3], [5, 9]], 0, 9, false],
    [[[1, 3], [5, 9]], 4, 9, true],
    [[], 5, 5, true],
    [[], 0, 1, false],
    [[[1, 9]], 3, 9, true],
    [[[2, 5]], 0, 5, false],
    [[[4, 6], [1, 3], [7, 12]], 0, 10, true],
  ])('files %j cover %i..%i: %s', (files, from, to, want) => {
    expect(coversRange(files.map(([f, t]) => ({ from: f!, to: t! })), from, to)).toBe(want);
  });
});

describe('readOtherDevices', () => {
  const [A, B, own] = ['abcdaaaaaa', 'abcdbbbbbb', 'abcdmemine'];

  /** Writes one device's file and answers its listing entry. */
  async function file(device: string, from: number, to: number, body: Partial<ChangeFileBody> | 'damaged'): Promise<ChangeFileInfo> {
    const name = changeFileName(device, from, to);
    if (body === 'damaged') await put(`changes/${name}`, 'still downloading');
    else {
      await folder.files.ensureDir(folder.base + '/changes');
      await writeChangeFile(folder.files, folder.base, keys, name, JSON.stringify({ f: 0, o: [op(`${device}:${from}-${to}`)], ...body }));
    }
    return { name, device, from, to };
  }

  const readNames = () =>
    folder.touched.filter((path) => /\/changes\/.+\.tol$/.test(path) && !path.includes('~')).map((path) => path.slice(path.lastIndexOf('/') + 1));

  it('reads only the file that reaches furthest', async () => {
    const list = [await file(A, 1, 3, {}), await file(A, 4, 6, {}), await file(A, 1, 9, { f: 77 })];
    folder.touched.length = 0;
    const result = await readOtherDevices(folder.files, folder.base, keys, list, new Map([[A, 3]]), null);
    expect(readNames()).toEqual([changeFileName(A, 1, 9)]);
    expect(result).toEqual({ ops: [op(`${A}:1-9`)], read: new Map([[A, 9]]), waiting: [], floor: 77 });
  });

  it('moves a device named in a fold past what the fold contains, even with no files of its own', async () => {
    const fold = await file(A, 1, 10, { k: { [B]: 40, [own]: 99 } });
    const alone = await readOtherDevices(folder.files, folder.base, keys, [fold], new Map(), own);
    expect(alone.read).toEqual(new Map([[A, 10], [B, 40]]));

    // B's files come first in the listing, so only a second pass sees its new position; the
    // files the fold contains (1-40, here only 31-40 is left) are not read.
    const list = [await file(B, 31, 40, {}), await file(B, 41, 45, {}), fold];
    folder.touched.length = 0;
    const result = await readOtherDevices(folder.files, folder.base, keys, list, new Map([[B, 5]]), own);
    expect(readNames()).toEqual([changeFileName(A, 1, 10), changeFileName(B, 41, 45)]);
    expect(result.read).toEqual(new Map([[A, 10], [B, 45]]));
    expect(result.ops.map((o) => o.u)).toEqual([`${A}:1-10`, `${B}:41-45`]);
    expect(result.waiting).toEqual([]);
  });

  it('leaves a device at its position and waiting when its next file cannot be read', async () => {
    const list = [await file(A, 4, 6, 'damaged'), await file(A, 7, 9, { f: 500 }), await file(B, 1, 2, {}), await file(B, 4, 5, {})];
    const result = await readOtherDevices(folder.files, folder.base, keys, list, new Map([[A, 3]]), null);
    expect(result).toEqual({ ops: [op(`${B}:1-2`)], read: new Map([[B, 2]]), waiting: [A, B], floor: 0 });
    expect(readNames().filter((name) => name === changeFileName(A, 4, 6))).toHaveLength(1);
  });

  it('reads a file that failed again only once its size or time changed, or an hour later, and keeps its device waiting', async () => {
    const list = [await file(A, 1, 3, 'damaged')];
    const memory: UnreadableMemory = { files: new Map(), now: 0 };
    const pass = (now: number) => readOtherDevices(folder.files, folder.base, keys, list, new Map(), null, { ...memory, now });
    const reads = () => readNames().length;
    folder.touched.length = 0;
    for (const now of [0, 60_000, 120_000]) expect(await pass(now)).toEqual({ ops: [], read: new Map(), waiting: [A], floor: 0 });
    expect(reads()).toBe(1);

    // The cloud app wrote on.
    await put(`changes/${list[0]!.name}`, 'still downloading, a little more');
    expect((await pass(180_000)).waiting).toEqual([A]);
    expect(reads()).toBe(2);
    await pass(180_000 + unreadableRetryMs - 1);
    expect(reads()).toBe(2);
    await pass(180_000 + unreadableRetryMs);
    expect(reads()).toBe(3);

    await file(A, 1, 3, {});
    expect(await pass(180_000 + unreadableRetryMs + 1)).toEqual({ ops: [op(`${A}:1-3`)], read: new Map([[A, 3]]), waiting: [], floor: 0 });
    expect(memory.files.size).toBe(0);
  });

  it('where the folder cannot describe its files, reads a damaged file again only an hour later, and one it could not fetch at every read', async () => {
    const list = [await file(A, 1, 3, 'damaged'), await file(B, 1, 3, {})];
    let fetchFails = true;
    const { info: _, ...undescribed } = folder.files;
    const relayLike = {
      ...undescribed,
      readBytes: (path: string) => (fetchFails && path.includes(B) ? Promise.reject(new Error('The connection dropped.')) : folder.files.readBytes(path)),
    };
    const memory: UnreadableMemory = { files: new Map(), now: 0 };
    const pass = (now: number) => readOtherDevices(relayLike, folder.base, keys, list, new Map(), null, { ...memory, now });
    const readsOf = (device: string) => folder.touched.filter((path) => path.includes(`/changes/${device}`)).length;
    folder.touched.length = 0;
    for (const now of [0, 60_000]) expect((await pass(now)).waiting).toEqual([A, B]);
    expect([readsOf(A), readsOf(B)]).toEqual([1, 0]);
    fetchFails = false;
    expect(await pass(120_000)).toEqual({ ops: [op(`${B}:1-3`)], read: new Map([[B, 3]]), waiting: [A], floor: 0 });
    await pass(unreadableRetryMs);
    expect(readsOf(A)).toBe(2);
  });

  it('tries one damaged file again per read once its hour is up, so a new file behind many costs one read more, and none is forgotten', async () => {
    // A third PC's history of damaged files, each claiming more than the one good file.
    const damaged: ChangeFileInfo[] = [];
    for (let to = 10; to < 30; to++) damaged.push(await file(A, 1, to, 'damaged'));
    const memory: UnreadableMemory = { files: new Map(), now: 0 };
    const pass = (list: ChangeFileInfo[], now: number) => readOtherDevices(folder.files, folder.base, keys, list, new Map(), null, { ...memory, now });
    folder.touched.length = 0;
    await pass(damaged, 0);
    expect(readNames()).toHaveLength(20);

    const list = [...damaged, await file(A, 1, 5, {})];
    folder.touched.length = 0;
    expect(await pass(list, unreadableRetryMs)).toEqual({ ops: [op(`${A}:1-5`)], read: new Map([[A, 5]]), waiting: [A], floor: 0 });
    expect(readNames()).toEqual([changeFileName(A, 1, 29), changeFileName(A, 1, 5)]);

    // The following reads take the others in turn, each once.
    folder.touched.length = 0;
    for (let i = 1; i < 20; i++) await pass(list, unreadableRetryMs + i);
    expect(readNames().filter((name) => name !== changeFileName(A, 1, 5)).sort()).toEqual(damaged.slice(0, 19).map((info) => info.name).sort());
  });

  it('never reads its own device', async () => {
    const list = [await file(own, 1, 4, {}), await file(A, 1, 2, { k: { [own]: 7 } })];
    folder.touched.length = 0;
    const result = await readOtherDevices(folder.files, folder.base, keys, list, new Map(), own);
    expect(readNames()).toEqual([changeFileName(A, 1, 2)]);
    expect(result).toEqual({ ops: [op(`${A}:1-2`)], read: new Map([[A, 2]]), waiting: [], floor: 0 });
  });
});
