import type { BaseFonts, ExtraFontName } from '../platform/types';

// The build gives every shipped font a hashed URL; the table is keyed by the
// file's own name without ".ttf" (for example "Inter-Regular"). A font that is
// not shipped is simply missing from it, and loading it fails with a message.
const builtFontUrls: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>('../../assets/fonts/*.ttf', { query: '?url', import: 'default', eager: true }),
  ).map(([file, url]) => [file.replace(/^.*\//, '').replace(/\.ttf$/, ''), url]),
);

/** The built URL of a shipped font file, or '' when the build has none. */
function builtUrl(fileName: string): string {
  return builtFontUrls[fileName] ?? '';
}

export const interRegularUrl = builtUrl('Inter-Regular');
export const interSemiBoldUrl = builtUrl('Inter-SemiBold');

/** The per-script fallback fonts of documents, by name. */
export const extraFontPaths: Readonly<Record<ExtraFontName, string>> = {
  NotoSansArabic: builtUrl('NotoSansArabic-Regular'),
  NotoSansHebrew: builtUrl('NotoSansHebrew-Regular'),
  NotoSansJP: builtUrl('NotoSansJP-Regular'),
  NotoSansSC: builtUrl('NotoSansSC-Regular'),
  NotoSansKR: builtUrl('NotoSansKR-Regular'),
};

type Fetch = (url: string) => Promise<Pick<Response, 'ok' | 'status' | 'statusText' | 'arrayBuffer'>>;

// Looked up on each call, so the global in force at the time is used.
const pageFetch: Fetch = (url) => fetch(url);

// sfnt version tags: TrueType outlines (0x00010000 or "true") and CFF ("OTTO").
function looksLikeFont(bytes: Uint8Array): boolean {
  if (bytes.length < 12) return false;
  const tag = ((bytes[0]! << 24) | (bytes[1]! << 16) | (bytes[2]! << 8) | bytes[3]!) >>> 0;
  return tag === 0x00010000 || tag === 0x74727565 || tag === 0x4f54544f;
}

/**
 * Fetches one font file from the page's own origin. An unknown asset path
 * is often answered with the page itself, so the status and the file's
 * signature are checked rather than taking whatever bytes arrive.
 */
export async function fetchFontBytes(url: string, name: string, fetchImpl: Fetch = pageFetch): Promise<Uint8Array> {
  if (!url) throw new Error(`The font ${name} is not part of this build of Tolvar.`);
  const response = await fetchImpl(url);
  if (!response.ok) {
    const status = [response.status, response.statusText].filter((part) => part !== '').join(' ');
    throw new Error(`The font ${name} could not be loaded (${status}).`);
  }
  const bytes = new Uint8Array(await response.arrayBuffer());
  if (!looksLikeFont(bytes)) throw new Error(`The font ${name} could not be loaded: the file that arrived is not a font.`);
  return bytes;
}

/**
 * A loader that fetches each named font at most once per page life: callers
 * share one request, and a failed request is forgotten so the next call tries again.
 */
export function createFontLoader(
  paths: Readonly<Record<string, string>>,
  fetchImpl: Fetch = pageFetch,
): (name: string) => Promise<Uint8Array> {
  const fontCache = new Map<string, Promise<Uint8Array>>();
  return (name) => {
    const cached = fontCache.get(name);
    if (cached) return cached;
    if (!Object.hasOwn(paths, name)) return Promise.reject(new Error(`There is no document font called ${name}.`));
    const loading = fetchFontBytes(paths[name] ?? '', name, fetchImpl);
    fontCache.set(name, loading);
    loading.catch(() => {
      if (fontCache.get(name) === loading) fontCache.delete(name);
    });
    return loading;
  };
}

/** The bytes of one per-script document font. */
export const loadFont: (name: ExtraFontName) => Promise<Uint8Array> = createFontLoader(extraFontPaths);

/** The two document fonts, fetched together once; a failed fetch is forgotten so the next call retries. */
export function documentFonts(): () => Promise<BaseFonts> {
  let pair: Promise<BaseFonts> | null = null;
  return () => {
    if (pair) return pair;
    const loading = Promise.all([
      fetchFontBytes(interRegularUrl, 'Inter-Regular'),
      fetchFontBytes(interSemiBoldUrl, 'Inter-SemiBold'),
    ]).then(([regular, semibold]) => ({ regular, semibold }));
    pair = loading;
    loading.catch(() => {
      if (pair === loading) pair = null;
    });
    return loading;
  };
}
