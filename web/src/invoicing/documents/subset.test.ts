import { describe, expect, test } from 'vitest';
import { readFont } from './pdf';
import { buildSfnt, droppedFontTables, readSfntTables, sfntChecksum, subsetTrueType } from './subset';
import { glyphOutlines, shippedFont } from './testing';

const inter = shippedFont('Inter-Regular');
const hebrew = shippedFont('NotoSansHebrew-Regular');

function header(font: Uint8Array) {
  const data = new DataView(font.buffer, font.byteOffset, font.byteLength);
  return {
    version: data.getUint32(0),
    tables: data.getUint16(4),
    searchRange: data.getUint16(6),
    entrySelector: data.getUint16(8),
    rangeShift: data.getUint16(10),
  };
}

function tableBytes(font: Uint8Array, tag: string): Uint8Array {
  const table = readSfntTables(font).get(tag)!;
  return font.subarray(table.offset, table.offset + table.length);
}

function glyphBytes(font: Uint8Array, id: number): Uint8Array {
  const tables = readSfntTables(font);
  const data = new DataView(font.buffer, font.byteOffset, font.byteLength);
  const long = data.getInt16(tables.get('head')!.offset + 50) === 1;
  const loca = tables.get('loca')!.offset;
  const at = (n: number) => (long ? data.getUint32(loca + 4 * n) : 2 * data.getUint16(loca + 2 * n));
  const glyf = tables.get('glyf')!.offset;
  return font.subarray(glyf + at(id), glyf + at(id + 1));
}

/** The glyph's outline in the subset is the original's, zero-filled to a whole word. */
function expectSameOutline(subset: Uint8Array, original: Uint8Array, id: number) {
  const kept = glyphBytes(subset, id);
  const source = glyphBytes(original, id);
  expect(kept.subarray(0, source.length), `glyph ${id}`).toEqual(source);
  expect([...kept.subarray(source.length)], `glyph ${id}`).toEqual(new Array((4 - (source.length % 4)) % 4).fill(0));
}

/** The ids whose outline is not empty. */
function keptGlyphs(font: Uint8Array): number[] {
  const outlines = glyphOutlines(font);
  const kept: number[] = [];
  for (let id = 0; id < outlines.glyphCount; id++) if (outlines.outlineLength(id) > 0) kept.push(id);
  return kept;
}

// The first test of a file also pays for loading the modules and fonts, seconds on a busy machine.
describe('subsetTrueType on the shipped fonts', () => {
  test('Inter with no glyphs asked for keeps glyph 0 alone, every id and the untouched tables', () => {
    const outOfRange = subsetTrueType(inter, [4000, -1, 2.5, 65535]);
    const subset = subsetTrueType(inter, []);
    expect(outOfRange).toEqual(subset);

    expect(header(subset)).toEqual({ version: 0x00010000, tables: 13, searchRange: 128, entrySelector: 3, rangeShift: 80 });
    const tags = [...readSfntTables(subset).keys()];
    expect(tags).toEqual(['GDEF', 'OS/2', 'cmap', 'gasp', 'glyf', 'head', 'hhea', 'hmtx', 'loca', 'maxp', 'name', 'post', 'prep']);
    for (const tag of ['cmap', 'hmtx', 'hhea', 'maxp', 'name', 'post', 'OS/2', 'GDEF']) {
      expect(tableBytes(subset, tag), tag).toEqual(tableBytes(inter, tag));
    }
    expect(keptGlyphs(subset)).toEqual([0]);
    expectSameOutline(subset, inter, 0);
    expect(glyphOutlines(subset).glyphCount).toBe(2926);
    expect(subset.length).toBeLessThan(inter.length / 2);
  });

  test('the file and every table carry right checksums, tables aligned in tag order', () => {
    const subset = subsetTrueType(inter, [2, 6, 100]);
    expect(sfntChecksum(subset)).toBe(0xb1b0afba);
    const data = new DataView(subset.buffer, subset.byteOffset, subset.byteLength);
    const count = data.getUint16(4);
    let previous = '';
    for (let i = 0; i < count; i++) {
      const record = 12 + 16 * i;
      const tag = String.fromCharCode(...subset.subarray(record, record + 4));
      const offset = data.getUint32(record + 8);
      const table = subset.subarray(offset, offset + data.getUint32(record + 12));
      expect(tag > previous, tag).toBe(true);
      expect(offset % 4, tag).toBe(0);
      // head's own record is summed with its adjustment taken as 0.
      const sum = tag === 'head' ? sfntChecksum(Uint8Array.from([...table.subarray(0, 8), 0, 0, 0, 0, ...table.subarray(12)])) : sfntChecksum(table);
      expect(data.getUint32(record + 4), tag).toBe(sum);
      previous = tag;
    }
  });

  test('a composite glyph keeps its components; an empty glyph keeps its id with no outline', () => {
    const reader = readFont(inter);
    const aAcute = reader.glyphId(0xc1); // Á, built from A and a combining acute
    const space = reader.glyphId(0x20);
    const subset = subsetTrueType(inter, [aAcute, space]);
    const components = [reader.glyphId(0x41), reader.glyphId(0x301)];
    expect(keptGlyphs(subset)).toEqual([0, ...components, aAcute].sort((a, b) => a - b));
    for (const id of [aAcute, ...components]) expectSameOutline(subset, inter, id);
    expect(glyphOutlines(subset).outlineLength(space)).toBe(0);
    // The font still parses and lays the letter out with the same glyph.
    expect(readFont(subset).layout('Á').map((glyph) => glyph.id)).toEqual([aAcute]);
  });

  test('a font with short loca offsets comes out with long ones, outlines unchanged', () => {
    expect(glyphOutlines(hebrew).longLoca).toBe(false);
    const reader = readFont(hebrew);
    const ids = [...'שלום'].map((ch) => reader.glyphId(ch.codePointAt(0)!));
    const subset = subsetTrueType(hebrew, ids);
    const outlines = glyphOutlines(subset);
    expect(outlines.longLoca).toBe(true);
    expect(outlines.glyphCount).toBe(glyphOutlines(hebrew).glyphCount);
    expect(keptGlyphs(subset)).toEqual([0, ...new Set(ids)].sort((a, b) => a - b));
    for (const id of ids) expectSameOutline(subset, hebrew, id);
    const tags = new Set(readSfntTables(subset).keys());
    for (const tag of droppedFontTables) expect(tags.has(tag), tag).toBe(false);
    expect(tags.has('fpgm') && tags.has('cvt ')).toBe(true);
    expect(sfntChecksum(subset)).toBe(0xb1b0afba);
  });
});

// A tiny TrueType font: glyph 1 is a composite of glyph 2, itself a composite of glyph 3.
function nestedCompositeFont(): Uint8Array {
  const simple = Uint8Array.from([0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0, 0, 0, 1, 0, 0]);
  const composite = (component: number, more = false) =>
    Uint8Array.from([0xff, 0xff, 0, 0, 0, 0, 0, 10, 0, 10, 0, more ? 0x20 : 0, 0, component, 0, 0]);
  // Glyph 4 has two components (4 and 3), so the walk must step over arguments of either size.
  const twoComponents = Uint8Array.from([0xff, 0xff, 0, 0, 0, 0, 0, 10, 0, 10, 0, 0x21, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0]);
  const glyphs = [simple, composite(2), composite(3), simple, twoComponents];
  const glyf: number[] = [];
  const loca = new DataView(new ArrayBuffer(2 * (glyphs.length + 1)));
  glyphs.forEach((glyph, id) => {
    loca.setUint16(2 * id, glyf.length / 2);
    glyf.push(...glyph);
    while (glyf.length % 4) glyf.push(0);
  });
  loca.setUint16(2 * glyphs.length, glyf.length / 2);
  const head = new Uint8Array(54);
  new DataView(head.buffer).setUint16(12, 0x5f0f); // magic, lets tools accept it
  const maxp = new Uint8Array(6);
  new DataView(maxp.buffer).setUint16(4, glyphs.length);
  return buildSfnt(
    0x00010000,
    new Map([
      ['head', head],
      ['maxp', maxp],
      ['loca', new Uint8Array(loca.buffer)],
      ['glyf', Uint8Array.from(glyf)],
      ['GSUB', new Uint8Array(8)],
      ['DSIG', new Uint8Array(8)],
    ]),
  );
}

describe('subsetTrueType on small fonts', () => {
  test.each([
    ['a composite of a composite', [1], [0, 1, 2, 3]],
    ['a composite whose first component has word arguments', [4], [0, 2, 3, 4]],
    ['a simple glyph', [3], [0, 3]],
  ])('%s keeps everything it is built from', (_, ask, kept) => {
    const subset = subsetTrueType(nestedCompositeFont(), ask);
    expect(keptGlyphs(subset)).toEqual(kept);
    expect([...readSfntTables(subset).keys()]).toEqual(['glyf', 'head', 'loca', 'maxp']);
  });

  test('a font with CFF outlines, or without a needed table, comes back unchanged', () => {
    const cff = buildSfnt(0x4f54544f, new Map([['CFF ', new Uint8Array(40)], ['head', new Uint8Array(54)], ['maxp', new Uint8Array(6)], ['cmap', new Uint8Array(12)]]));
    expect(subsetTrueType(cff, [1, 2])).toBe(cff);
    expect(subsetTrueType(new Uint8Array(8), [])).toHaveLength(8);
  });
});

describe('buildSfnt and sfntChecksum', () => {
  test.each([
    [1, 16, 0, 0],
    [9, 128, 3, 16],
    [13, 128, 3, 80],
    [16, 256, 4, 0],
  ])('%i tables: searchRange %i, entrySelector %i, rangeShift %i', (count, searchRange, entrySelector, rangeShift) => {
    const tables = new Map(Array.from({ length: count }, (_, i) => [`t${String(i).padStart(3, '0')}`, new Uint8Array(i + 1)]));
    expect(header(buildSfnt(0x00010000, tables))).toEqual({ version: 0x00010000, tables: count, searchRange, entrySelector, rangeShift });
  });

  test.each([
    [[], 0],
    [[1, 2, 3], 0x01020300],
    [[0xff, 0xff, 0xff, 0xff, 0, 0, 0, 2], 1],
  ])('checksum of %j is %i', (bytes, sum) => {
    expect(sfntChecksum(Uint8Array.from(bytes))).toBe(sum);
  });
});
