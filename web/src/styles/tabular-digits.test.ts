import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import fontkit from '@pdf-lib/fontkit';
import { describe, expect, it } from 'vitest';
import { withTabularDigits, writeWoff, writeWoff2 } from '../../scripts/tabular-digits.mjs';

const faces = ['text-latin-400', 'text-latin-600', 'display-latin-500'];
const source = (face: string) =>
  readFileSync(
    fileURLToPath(new URL(`../../node_modules/@fontsource/wix-madefor-${face.split('-')[0]}/files/wix-madefor-${face}-normal.woff`, import.meta.url)),
  );

// Times and amounts whose digits differ in width and kern with each other in the face's own figures.
const samples = ['0:00:00', '1:07:41', '1:11:11', '7:47:74', '10:00:19', '1,234.56', '7,111.11'];
const width = (font: fontkit.Font, text: string, features: string[]) =>
  font.layout(text, features).positions.reduce((sum, p) => sum + p.xAdvance, 0);

describe('tabular digits', () => {
  for (const face of faces) {
    it(`${face}: with tnum every digit takes one advance; without it the face lays out as before`, () => {
      const original = fontkit.create(source(face));
      const built = withTabularDigits(source(face));
      for (const [format, bytes] of [
        ['woff', writeWoff(built)],
        ['woff2', writeWoff2(built)],
      ] as const) {
        // Decoders refuse a file whose length is not its header's, on a four-byte boundary.
        expect(bytes.length % 4, format).toBe(0);
        expect(bytes.readUInt32BE(8), format).toBe(bytes.length);
        const font = fontkit.create(bytes);
        // Texts of one shape (digits read as 0) have one width.
        const byShape = new Map<string, Set<number>>();
        for (const text of samples) {
          const shape = text.replace(/\d/g, '0');
          byShape.set(shape, (byShape.get(shape) ?? new Set()).add(width(font, text, ['tnum'])));
          expect(width(font, text, []), `${format} ${text} without tnum`).toBe(width(original, text, []));
        }
        for (const [shape, widths] of byShape) expect(widths.size, `${format} ${shape}`).toBe(1);
        expect(width(font, '0123456789', ['tnum'])).toBe(10 * width(font, '4', ['tnum']));
      }
    });
  }
});
