// Images for PDFs (the logo and receipts, which can arrive from another PC
// through sync) are checked here before the PDF library sees them: it trusts
// what a PNG says of itself, and a damaged one can keep it busy for good. A
// PNG must have whole chunks with matching checksums, a header of a form the
// library draws, and image data that inflates to exactly the rows the header
// promises; a JPEG whole segments up to its image data and a frame header.
// Both are bounded in size, so no image can hold the page for long.

export const maxImageSide = 10_000;
export const maxImagePixels = 40_000_000;

export const imageMessage = (reason: string) => `This image can't be used in a PDF: ${reason}.`;

const damaged = 'the file is damaged';
const tooLarge = `it is larger than ${maxImageSide.toLocaleString('en-US')} pixels on a side`;

const crcTable = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = crcTable[(c ^ bytes[i]!) & 0xff]! ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const u32 = (b: Uint8Array, at: number) => ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const u16 = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;

const pngSignature = [137, 80, 78, 71, 13, 10, 26, 10];
/** Bit depths each PNG colour type allows, and its samples per pixel. */
const pngColourTypes: Record<number, { depths: number[]; samples: number }> = {
  0: { depths: [1, 2, 4, 8, 16], samples: 1 },
  2: { depths: [8, 16], samples: 3 },
  3: { depths: [1, 2, 4, 8], samples: 1 },
  4: { depths: [8, 16], samples: 2 },
  6: { depths: [8, 16], samples: 4 },
};

export function isPng(bytes: Uint8Array): boolean {
  return pngSignature.every((b, i) => bytes[i] === b);
}

export function isJpeg(bytes: Uint8Array): boolean {
  return bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
}

/** Bytes of filtered rows the header promises: each pass of an interlaced image has rows of its own. */
function expectedDataLength(width: number, height: number, bitsPerPixel: number, interlaced: boolean): number {
  const rows = (w: number, h: number) => (w === 0 || h === 0 ? 0 : h * (1 + Math.ceil((w * bitsPerPixel) / 8)));
  if (!interlaced) return rows(width, height);
  const passes = [
    [0, 0, 8, 8],
    [4, 0, 8, 8],
    [0, 4, 4, 8],
    [2, 0, 4, 4],
    [0, 2, 2, 4],
    [1, 0, 2, 2],
    [0, 1, 1, 2],
  ];
  let total = 0;
  for (const [x0, y0, dx, dy] of passes) total += rows(Math.ceil((width - x0!) / dx!), Math.ceil((height - y0!) / dy!));
  return total;
}

/** The zlib stream inflated, at most `limit` + 1 bytes of it; null when it is damaged or cut short. */
async function inflatedLength(data: Uint8Array<ArrayBuffer>, limit: number): Promise<number | null> {
  const stream = new Blob([data]).stream().pipeThrough(new DecompressionStream('deflate'));
  const reader = stream.getReader();
  let length = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return length;
      length += value.length;
      if (length > limit) {
        await reader.cancel().catch(() => {});
        return length;
      }
    }
  } catch {
    return null;
  }
}

async function pngProblem(bytes: Uint8Array): Promise<string | null> {
  let at = 8;
  let header: { width: number; height: number; depth: number; colour: number; interlace: number } | null = null;
  let palette = false;
  let ended = false;
  const data: Uint8Array[] = [];
  let dataLength = 0;
  while (at < bytes.length && !ended) {
    if (at + 12 > bytes.length) return damaged;
    const length = u32(bytes, at);
    if (length > bytes.length - at - 12) return damaged;
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== u32(bytes, at + 8 + length)) return damaged;
    if (!/^[A-Za-z]{4}$/.test(type)) return damaged;
    if (header === null && type !== 'IHDR') return damaged;
    if (type === 'IHDR') {
      if (header !== null || length !== 13) return damaged;
      header = { width: u32(body, 0), height: u32(body, 4), depth: body[8]!, colour: body[9]!, interlace: body[12]! };
      const kind = pngColourTypes[header.colour];
      if (kind === undefined || !kind.depths.includes(header.depth) || body[10] !== 0 || body[11] !== 0 || header.interlace > 1) return 'its kind of PNG is not supported';
      if (header.width === 0 || header.height === 0) return damaged;
      if (header.width > maxImageSide || header.height > maxImageSide || header.width * header.height > maxImagePixels) return tooLarge;
    } else if (type === 'PLTE') palette = true;
    else if (type === 'IDAT') {
      data.push(body);
      dataLength += length;
    } else if (type === 'IEND') ended = true;
    at += 12 + length;
  }
  if (header === null || !ended || data.length === 0) return damaged;
  if (header.colour === 3 && !palette) return damaged;
  const joined = new Uint8Array(dataLength);
  let offset = 0;
  for (const part of data) {
    joined.set(part, offset);
    offset += part.length;
  }
  const bitsPerPixel = header.depth * pngColourTypes[header.colour]!.samples;
  const expected = expectedDataLength(header.width, header.height, bitsPerPixel, header.interlace === 1);
  return (await inflatedLength(joined, expected)) === expected ? null : damaged;
}

function jpegProblem(bytes: Uint8Array): string | null {
  let at = 2;
  let frame = false;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return damaged;
    const marker = bytes[at + 1]!;
    if (marker === 0xff) {
      at++; // fill byte
      continue;
    }
    if (marker === 0xd9 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) return damaged;
    const length = u16(bytes, at + 2);
    if (length < 2 || at + 2 + length > bytes.length) return damaged;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (length < 8) return damaged;
      const height = u16(bytes, at + 5);
      const width = u16(bytes, at + 7);
      const components = bytes[at + 9]!;
      if (width === 0 || height === 0 || ![1, 3, 4].includes(components)) return damaged;
      if (width > maxImageSide || height > maxImageSide || width * height > maxImagePixels) return tooLarge;
      frame = true;
    }
    // The image data follows the scan header; its own structure is the viewer's to read.
    if (marker === 0xda) return frame ? null : damaged;
    at += 2 + length;
  }
  return damaged;
}

/** Why the image can't go into a PDF, in the words after "This image can't be used in a PDF: "; null when it can. */
export async function pdfImageProblem(bytes: Uint8Array): Promise<string | null> {
  if (isPng(bytes)) return pngProblem(bytes);
  if (isJpeg(bytes)) return jpegProblem(bytes);
  return 'it is not a PNG or JPEG image';
}
