import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { imageMessage, pdfImageProblem } from './images';
import { createPdf } from './pdf';
import { hangingPng, pngOf, solidPng } from './testing';

const damaged = 'the file is damaged';

/** The PNG's whole chunks as [type, data]. */
function chunks(png: Uint8Array): [string, Buffer][] {
  const b = Buffer.from(png);
  const out: [string, Buffer][] = [];
  for (let at = 8; at + 12 <= b.length; ) {
    const length = b.readUInt32BE(at);
    if (at + 12 + length > b.length) break;
    out.push([b.toString('latin1', at + 4, at + 8), b.subarray(at + 8, at + 8 + length)]);
    at += 12 + length;
  }
  return out;
}
const png = pngOf;
const header = (width: number, height: number, depth = 8, colour = 2, interlace = 0) => {
  const h = Buffer.alloc(13);
  h.writeUInt32BE(width, 0);
  h.writeUInt32BE(height, 4);
  h[8] = depth;
  h[9] = colour;
  h[12] = interlace;
  return h;
};

/** A baseline JPEG's segments up to its scan header; the checks read no further. */
function jpeg(width: number, height: number, { cut = 0, frame = true } = {}): Uint8Array {
  const segment = (marker: number, body: number[]) => [0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 255, ...body];
  const bytes = [
    0xff, 0xd8,
    ...segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]),
    ...(frame ? segment(0xc0, [8, height >> 8, height & 255, width >> 8, width & 255, 1, 1, 0x11, 0]) : []),
    ...segment(0xda, [1, 1, 0, 0, 63, 0]),
    0x12, 0x34, 0xff, 0xd9,
  ];
  return new Uint8Array(bytes.slice(0, bytes.length - cut));
}

const good = solidPng(6, 3);
const flipped = (bytes: Uint8Array, at: number) => bytes.map((b, i) => (i === at ? b ^ 0x40 : b));

describe('images for PDFs', () => {
  it.each([
    ['a PNG', good],
    ['a grey PNG of 1 bit', png([['IHDR', header(9, 2, 1, 0)], ['IDAT', deflateSync(Buffer.alloc(2 * 3))], ['IEND', Buffer.alloc(0)]])],
    ['an interlaced PNG', png([['IHDR', header(5, 5, 8, 0, 1)], ['IDAT', deflateSync(Buffer.alloc(2 + 2 + 3 + 2 * 2 + 4 + 3 * 3 + 2 * 6 /* the seven passes' rows */))], ['IEND', Buffer.alloc(0)]])],
    ['a PNG with its data in two chunks', (() => {
      const data = deflateSync(Buffer.alloc(3 * 19));
      return png([['IHDR', header(6, 3)], ['IDAT', data.subarray(0, 5)], ['IDAT', data.subarray(5)], ['IEND', Buffer.alloc(0)]]);
    })()],
    ['a JPEG', jpeg(640, 480)],
  ])('takes %s', async (_, bytes) => {
    expect(await pdfImageProblem(bytes)).toBeNull();
  });

  const [ihdr, idat] = chunks(good).map(([, data]) => data);
  it.each([
    // the seeded mutation that the PDF library never returns from
    ['damaged image data with a matching checksum', hangingPng(), damaged],
    ['a checksum that does not match', flipped(good, 40), damaged],
    ['a chunk longer than the file', good.subarray(0, good.length - 20), damaged],
    ['no end chunk', png([['IHDR', ihdr!], ['IDAT', idat!]]), damaged],
    ['no image data', png([['IHDR', ihdr!], ['IEND', Buffer.alloc(0)]]), damaged],
    ['data for fewer rows than the header says', png([['IHDR', header(6, 4)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), damaged],
    ['data for more rows than the header says', png([['IHDR', header(6, 2)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), damaged],
    ['a palette image without its palette', png([['IHDR', header(6, 3, 8, 3)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), damaged],
    ['no width', png([['IHDR', header(0, 3)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), damaged],
    ['a bit depth its colour type has not', png([['IHDR', header(6, 3, 4, 2)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), 'its kind of PNG is not supported'],
    ['a side of 20,000 pixels', png([['IHDR', header(20_000, 1)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), 'it is larger than 10,000 pixels on a side'],
    ['60 million pixels', png([['IHDR', header(10_000, 6_000)], ['IDAT', idat!], ['IEND', Buffer.alloc(0)]]), 'it is larger than 10,000 pixels on a side'],
    ['a JPEG cut inside a segment', jpeg(640, 480).subarray(0, 30), damaged],
    ['a JPEG without a frame header', jpeg(640, 480, { frame: false }), damaged],
    ['a JPEG of 30,000 pixels wide', jpeg(30_000, 10), 'it is larger than 10,000 pixels on a side'],
    ['a JPEG of no height', jpeg(640, 0), damaged],
    ['a GIF', new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61]), 'it is not a PNG or JPEG image'],
    ['nothing', new Uint8Array(0), 'it is not a PNG or JPEG image'],
  ])('refuses %s', async (_, bytes, reason) => {
    expect(await pdfImageProblem(bytes)).toBe(reason);
  });

  it('refuses every one of 300 seeded mutations of a PNG that it does not pass whole to the PDF library', async () => {
    let x = 91;
    const next = (n: number) => {
      x = (Math.imul(x, 1103515245) + 12345) >>> 0;
      return (x >>> 8) % n;
    };
    const source = solidPng(12, 7);
    for (let i = 0; i < 300; i++) {
      const bytes = source.slice();
      for (let k = 0; k < 1 + next(4); k++) bytes[8 + next(bytes.length - 8)] = next(256);
      // Some mutations keep the checksums right by recomputing them, as the hanging one did.
      const fixed = next(2) ? png(chunks(bytes).filter(([type]) => /^[A-Za-z]{4}$/.test(type))) : bytes;
      if ((await pdfImageProblem(fixed)) === null) {
        const doc = await createPdf();
        await doc.embedPng(fixed); // returns, as the checks promise
      }
    }
  });

  it('words the message', () => {
    expect(imageMessage(damaged)).toBe("This image can't be used in a PDF: the file is damaged.");
  });
});
