import { describe, expect, it } from 'vitest';
import { createFontLoader, fetchFontBytes } from './fonts';

const trueType = new Uint8Array([0x00, 0x01, 0x00, 0x00, 0, 12, 0, 128, 0, 3, 0, 32, 1, 2, 3]);
const html = new TextEncoder().encode('<!doctype html><html><body>Tolvar</body></html>');

function answer(body: Uint8Array, status = 200, statusText = 'OK') {
  return { ok: status >= 200 && status < 300, status, statusText, arrayBuffer: async () => body.slice().buffer };
}

describe('fetchFontBytes', () => {
  it('gives the bytes of a font file', async () => {
    await expect(fetchFontBytes('/assets/a.ttf', 'A', async () => answer(trueType))).resolves.toEqual(trueType);
  });

  it.each([
    { name: 'a font the build lacks', url: '', reply: answer(trueType), message: 'The font NotoSansKR is not part of this build of Tolvar.' },
    { name: 'an error status', url: '/x.ttf', reply: answer(html, 404, 'Not Found'), message: 'The font NotoSansKR could not be loaded (404 Not Found).' },
    { name: 'a status without text', url: '/x.ttf', reply: answer(html, 500, ''), message: 'The font NotoSansKR could not be loaded (500).' },
    {
      name: 'the page instead of a font',
      url: '/x.ttf',
      reply: answer(html),
      message: 'The font NotoSansKR could not be loaded: the file that arrived is not a font.',
    },
    { name: 'an empty body', url: '/x.ttf', reply: answer(new Uint8Array()), message: 'The font NotoSansKR could not be loaded: the file that arrived is not a font.' },
  ])('refuses $name', async ({ url, reply, message }) => {
    await expect(fetchFontBytes(url, 'NotoSansKR', async () => reply)).rejects.toThrow(message);
  });
});

describe('createFontLoader', () => {
  it('shares one request among callers and keeps a loaded font', async () => {
    const requests: string[] = [];
    const load = createFontLoader({ NotoSansJP: '/assets/jp.ttf' }, async (url) => {
      requests.push(url);
      return answer(trueType);
    });
    const [a, b] = await Promise.all([load('NotoSansJP'), load('NotoSansJP')]);
    await load('NotoSansJP');
    expect(a).toBe(b);
    expect(requests).toEqual(['/assets/jp.ttf']);
  });

  it('forgets a failed request so the next call tries again', async () => {
    const replies = [Promise.reject(new TypeError('Failed to fetch')), Promise.resolve(answer(trueType))];
    replies[0]!.catch(() => {});
    let calls = 0;
    const load = createFontLoader({ NotoSansSC: '/assets/sc.ttf' }, () => replies[calls++]!);
    const first = [load('NotoSansSC'), load('NotoSansSC')];
    for (const p of first) await expect(p).rejects.toThrow('Failed to fetch');
    await expect(load('NotoSansSC')).resolves.toEqual(trueType);
    expect(calls).toBe(2);
  });

  it('refuses a name it has no font for', async () => {
    const load = createFontLoader({}, async () => answer(trueType));
    await expect(load('Comic')).rejects.toThrow('There is no document font called Comic.');
  });
});
