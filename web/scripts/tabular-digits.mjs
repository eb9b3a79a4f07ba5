// Gives the interface faces a working `tnum` feature. The web font subsets we ship carry only a few
// layout features and no tabular figures, so `font-variant-numeric: tabular-nums` did nothing and a
// running time changed width every second. The feature is added to GPOS, keeping the face's own
// digit shapes: each digit is centred in the advance of the widest digit, and the kerning between
// digits (and between a digit and a colon) is cancelled, so "1:07:41" and "1:11:11" have the same
// width. Text that does not ask for tabular figures is laid out exactly as before.
import { deflateSync, inflateSync, brotliCompressSync, constants as zlib } from 'node:zlib';
import fontkit from '@pdf-lib/fontkit';

const DIGITS = '0123456789';

// --- sfnt containers --------------------------------------------------------------------------

/** The tables of a WOFF (1.0) file, by tag. */
export function readWoff(bytes) {
  if (bytes.toString('latin1', 0, 4) !== 'wOFF') throw new Error('not a WOFF file');
  const flavor = bytes.readUInt32BE(4);
  const count = bytes.readUInt16BE(12);
  const tables = new Map();
  for (let i = 0; i < count; i++) {
    const at = 44 + 20 * i;
    const tag = bytes.toString('latin1', at, at + 4);
    const offset = bytes.readUInt32BE(at + 4);
    const compLength = bytes.readUInt32BE(at + 8);
    const origLength = bytes.readUInt32BE(at + 12);
    const data = bytes.subarray(offset, offset + compLength);
    tables.set(tag, compLength < origLength ? inflateSync(data) : Buffer.from(data));
  }
  return { flavor, tables };
}

function pad4(n) {
  return (n + 3) & ~3;
}

function checksum(buf) {
  let sum = 0;
  const padded = buf.length % 4 ? Buffer.concat([buf, Buffer.alloc(4 - (buf.length % 4))]) : buf;
  for (let i = 0; i < padded.length; i += 4) sum = (sum + padded.readUInt32BE(i)) >>> 0;
  return sum;
}

function sortedTags(tables) {
  return [...tables.keys()].sort();
}

/** A plain sfnt (TrueType) file from its tables, with every checksum set. */
export function writeSfnt({ flavor, tables }) {
  const tags = sortedTags(tables);
  const head = Buffer.from(tables.get('head'));
  head.writeUInt32BE(0, 8);
  const withHead = new Map(tables).set('head', head);
  const n = tags.length;
  const entrySelector = Math.floor(Math.log2(n));
  const searchRange = 16 * 2 ** entrySelector;
  const dir = Buffer.alloc(12 + 16 * n);
  dir.writeUInt32BE(flavor, 0);
  dir.writeUInt16BE(n, 4);
  dir.writeUInt16BE(searchRange, 6);
  dir.writeUInt16BE(entrySelector, 8);
  dir.writeUInt16BE(n * 16 - searchRange, 10);
  const parts = [dir];
  let offset = dir.length;
  tags.forEach((tag, i) => {
    const data = withHead.get(tag);
    const at = 12 + 16 * i;
    dir.write(tag, at, 'latin1');
    dir.writeUInt32BE(checksum(data), at + 4);
    dir.writeUInt32BE(offset, at + 8);
    dir.writeUInt32BE(data.length, at + 12);
    parts.push(data, Buffer.alloc(pad4(data.length) - data.length));
    offset += pad4(data.length);
  });
  const file = Buffer.concat(parts);
  const headAt = dir.readUInt32BE(12 + 16 * tags.indexOf('head') + 8);
  file.writeUInt32BE((0xb1b0afba - checksum(file)) >>> 0, headAt + 8);
  return file;
}

/** The tables as the sfnt file holds them (the head's checkSumAdjustment set). */
function finalTables(font) {
  const sfnt = writeSfnt(font);
  const tables = new Map();
  const n = sfnt.readUInt16BE(4);
  for (let i = 0; i < n; i++) {
    const at = 12 + 16 * i;
    const tag = sfnt.toString('latin1', at, at + 4);
    const offset = sfnt.readUInt32BE(at + 8);
    tables.set(tag, { data: sfnt.subarray(offset, offset + sfnt.readUInt32BE(at + 12)), sum: sfnt.readUInt32BE(at + 4) });
  }
  return { sfnt, tables };
}

/** A WOFF (1.0) file: each table compressed on its own where that makes it smaller. */
export function writeWoff(font) {
  const { sfnt, tables } = finalTables(font);
  const tags = [...tables.keys()];
  const header = Buffer.alloc(44 + 20 * tags.length);
  const parts = [header];
  let offset = header.length;
  tags.forEach((tag, i) => {
    const { data, sum } = tables.get(tag);
    const packed = deflateSync(data, { level: 9 });
    const body = packed.length < data.length ? packed : data;
    const at = 44 + 20 * i;
    header.write(tag, at, 'latin1');
    header.writeUInt32BE(offset, at + 4);
    header.writeUInt32BE(body.length, at + 8);
    header.writeUInt32BE(data.length, at + 12);
    header.writeUInt32BE(sum, at + 16);
    parts.push(body, Buffer.alloc(pad4(body.length) - body.length));
    offset += pad4(body.length);
  });
  header.write('wOFF', 0, 'latin1');
  header.writeUInt32BE(font.flavor, 4);
  header.writeUInt32BE(offset, 8);
  header.writeUInt16BE(tags.length, 12);
  header.writeUInt32BE(sfnt.length, 16);
  header.writeUInt16BE(1, 20);
  return Buffer.concat(parts);
}

// The tags that WOFF 2.0 names by number in its table directory.
const WOFF2_TAGS = ['cmap', 'head', 'hhea', 'hmtx', 'maxp', 'name', 'OS/2', 'post', 'cvt ', 'fpgm', 'glyf', 'loca',
  'prep', 'CFF ', 'VORG', 'EBDT', 'EBLC', 'gasp', 'hdmx', 'kern', 'LTSH', 'PCLT', 'VDMX', 'vhea', 'vmtx', 'BASE',
  'GDEF', 'GPOS', 'GSUB', 'EBSC', 'JSTF', 'MATH', 'CBDT', 'CBLC', 'COLR', 'CPAL', 'SVG ', 'sbix', 'acnt', 'avar',
  'bdat', 'bloc', 'bsln', 'cvar', 'fdsc', 'feat', 'fmtx', 'fvar', 'gvar', 'hsty', 'just', 'lcar', 'mort', 'morx',
  'opbd', 'prop', 'trak', 'Zapf', 'Silf', 'Glat', 'Gloc', 'Feat', 'Sill'];

function base128(n) {
  const bytes = [n & 0x7f];
  for (n >>>= 7; n > 0; n >>>= 7) bytes.unshift(0x80 | (n & 0x7f));
  return bytes;
}

/**
 * A WOFF 2.0 file with every table stored as it is (glyf and loca with the null transform, which
 * the format allows), all of them in one Brotli stream.
 */
export function writeWoff2(font) {
  const { sfnt, tables } = finalTables(font);
  // Decoders rebuild loca along with glyf and expect it right after glyf in the directory.
  const tags = [...tables.keys()].filter((t) => t !== 'loca');
  if (tables.has('loca')) tags.splice(tags.indexOf('glyf') + 1, 0, 'loca');
  const dir = [];
  for (const tag of tags) {
    const known = WOFF2_TAGS.indexOf(tag);
    // Transform version 3 is the null transform for glyf and loca; 0 is for every other table.
    const version = tag === 'glyf' || tag === 'loca' ? 3 << 6 : 0;
    dir.push(version | (known >= 0 ? known : 63));
    if (known < 0) dir.push(...Buffer.from(tag, 'latin1'));
    dir.push(...base128(tables.get(tag).data.length));
  }
  const stream = Buffer.concat(tags.map((tag) => tables.get(tag).data));
  const packed = brotliCompressSync(stream, {
    params: { [zlib.BROTLI_PARAM_QUALITY]: 11, [zlib.BROTLI_PARAM_MODE]: zlib.BROTLI_MODE_FONT, [zlib.BROTLI_PARAM_SIZE_HINT]: stream.length },
  });
  const header = Buffer.alloc(48);
  // The file ends on a four-byte boundary after the compressed stream, which starts right after
  // the directory, wherever that ends.
  const end = 48 + dir.length + packed.length;
  const length = pad4(end);
  header.write('wOF2', 0, 'latin1');
  header.writeUInt32BE(font.flavor, 4);
  header.writeUInt32BE(length, 8);
  header.writeUInt16BE(tags.length, 12);
  header.writeUInt32BE(sfnt.length, 16);
  header.writeUInt32BE(packed.length, 20);
  header.writeUInt16BE(1, 24);
  return Buffer.concat([header, Buffer.from(dir), packed, Buffer.alloc(length - end)]);
}

// --- GPOS ---------------------------------------------------------------------------------------

function u16(list) {
  const b = Buffer.alloc(2 * list.length);
  list.forEach((v, i) => b.writeUInt16BE(v & 0xffff, 2 * i));
  return b;
}

function readLangSys(gpos, at) {
  const count = gpos.readUInt16BE(at + 4);
  const features = [];
  for (let i = 0; i < count; i++) features.push(gpos.readUInt16BE(at + 6 + 2 * i));
  return { required: gpos.readUInt16BE(at + 2), features };
}

function writeLangSys({ required, features }) {
  return u16([0, required, features.length, ...features]);
}

function readScriptList(gpos, at) {
  const scripts = [];
  for (let i = 0; i < gpos.readUInt16BE(at); i++) {
    const tag = gpos.toString('latin1', at + 2 + 6 * i, at + 6 + 6 * i);
    const s = at + gpos.readUInt16BE(at + 6 + 6 * i);
    const defaultAt = gpos.readUInt16BE(s);
    const langs = [];
    for (let j = 0; j < gpos.readUInt16BE(s + 2); j++) {
      const r = s + 4 + 6 * j;
      langs.push({ tag: gpos.toString('latin1', r, r + 4), sys: readLangSys(gpos, s + gpos.readUInt16BE(r + 4)) });
    }
    scripts.push({ tag, defaultSys: defaultAt ? readLangSys(gpos, s + defaultAt) : null, langs });
  }
  return scripts;
}

function writeScript({ defaultSys, langs }) {
  const head = 4 + 6 * langs.length;
  const bodies = [];
  let offset = head;
  const at = (buf) => {
    bodies.push(buf);
    const here = offset;
    offset += buf.length;
    return here;
  };
  const defaultAt = defaultSys ? at(writeLangSys(defaultSys)) : 0;
  const records = langs.map(({ tag, sys }) => Buffer.concat([Buffer.from(tag, 'latin1'), u16([at(writeLangSys(sys))])]));
  return Buffer.concat([u16([defaultAt, langs.length]), ...records, ...bodies]);
}

/** A list of tagged records (a count, then tag and offset each) followed by the records' tables. */
function taggedList(items, bodies) {
  let offset = 2 + 6 * items.length;
  const records = items.map(({ tag }, i) => {
    const r = Buffer.concat([Buffer.from(tag, 'latin1'), u16([offset])]);
    offset += bodies[i].length;
    return r;
  });
  return Buffer.concat([u16([items.length]), ...records, ...bodies]);
}

function writeScriptList(scripts) {
  return taggedList(scripts, scripts.map(writeScript));
}

function readFeatureList(gpos, at) {
  const features = [];
  for (let i = 0; i < gpos.readUInt16BE(at); i++) {
    const tag = gpos.toString('latin1', at + 2 + 6 * i, at + 6 + 6 * i);
    const f = at + gpos.readUInt16BE(at + 6 + 6 * i);
    if (gpos.readUInt16BE(f) !== 0) throw new Error(`feature ${tag} has parameters, which are not carried over`);
    const lookups = [];
    for (let j = 0; j < gpos.readUInt16BE(f + 2); j++) lookups.push(gpos.readUInt16BE(f + 4 + 2 * j));
    features.push({ tag, lookups });
  }
  return features;
}

function writeFeatureList(features) {
  return taggedList(features, features.map(({ lookups }) => u16([0, lookups.length, ...lookups])));
}

function coverage(glyphs) {
  return u16([1, glyphs.length, ...glyphs]);
}

/** A lookup of one subtable. */
function lookup(type, subtable) {
  return Buffer.concat([u16([type, 0, 1, 8]), subtable]);
}

/** SinglePos format 2: each covered glyph moved right by its placement and widened by its advance. */
function singlePos(entries) {
  const values = entries.flatMap(({ placement, advance }) => [placement, advance]);
  const cover = coverage(entries.map((e) => e.glyph));
  const head = 8 + 2 * values.length;
  return Buffer.concat([u16([2, head, 0x0001 | 0x0004, entries.length, ...values]), cover]);
}

/** PairPos format 1: the first glyph of each listed pair widened by the pair's advance. */
function pairPos(pairs) {
  const firsts = [...new Set(pairs.map((p) => p.first))].sort((a, b) => a - b);
  const sets = firsts.map((first) => {
    const seconds = pairs.filter((p) => p.first === first).sort((a, b) => a.second - b.second);
    return u16([seconds.length, ...seconds.flatMap((p) => [p.second, p.advance])]);
  });
  let offset = 10 + 2 * firsts.length;
  const setOffsets = sets.map((s) => {
    const here = offset;
    offset += s.length;
    return here;
  });
  return Buffer.concat([u16([1, offset, 0x0004, 0, firsts.length, ...setOffsets]), ...sets, coverage(firsts)]);
}

/**
 * The GPOS table with a `tnum` feature on every script and language, holding the two lookups
 * given. The old table is kept whole after the new lists, so the offsets inside its lookups stay
 * as they are; the new lists point into it.
 */
function gposWithFeature(gpos, tag, newLookups) {
  if (gpos.readUInt16BE(0) !== 1 || gpos.readUInt16BE(2) !== 0) throw new Error('only GPOS 1.0 is handled');
  const scriptAt = gpos.readUInt16BE(4);
  const featureAt = gpos.readUInt16BE(6);
  const lookupAt = gpos.readUInt16BE(8);
  const scripts = readScriptList(gpos, scriptAt);
  const features = readFeatureList(gpos, featureAt);
  const oldLookups = [];
  for (let i = 0; i < gpos.readUInt16BE(lookupAt); i++) oldLookups.push(lookupAt + gpos.readUInt16BE(lookupAt + 2 + 2 * i));
  if (features.some((f) => f.tag === tag)) throw new Error(`the face already has ${tag}`);

  // Feature records stay sorted by tag; the indices in every language move with them.
  const first = oldLookups.length;
  const added = { tag, lookups: newLookups.map((_, i) => first + i) };
  const index = features.filter((f) => f.tag < tag).length;
  const renumber = (i) => (i >= index && i !== 0xffff ? i + 1 : i);
  const withSys = (sys) => sys && {
    required: renumber(sys.required),
    features: [...sys.features.map(renumber), index].sort((a, b) => a - b),
  };
  const newScripts = scripts.map((s) => ({ ...s, defaultSys: withSys(s.defaultSys), langs: s.langs.map((l) => ({ ...l, sys: withSys(l.sys) })) }));
  const newFeatures = [...features.slice(0, index), added, ...features.slice(index)];

  const scriptList = writeScriptList(newScripts);
  const featureList = writeFeatureList(newFeatures);
  const lookupListAt = 10 + scriptList.length + featureList.length;
  const lookupListLength = 2 + 2 * (oldLookups.length + newLookups.length);
  let offset = lookupListLength;
  const newOffsets = newLookups.map((l) => {
    const here = offset;
    offset += l.length;
    return here;
  });
  const oldBase = lookupListAt + offset;
  const offsets = [...oldLookups.map((at) => oldBase + at - lookupListAt), ...newOffsets];
  if (offsets.some((o) => o > 0xffff)) throw new Error('GPOS too large to extend');
  return Buffer.concat([
    u16([1, 0, 10, 10 + scriptList.length, lookupListAt]),
    scriptList,
    featureList,
    u16([offsets.length, ...offsets]),
    ...newLookups,
    gpos,
  ]);
}

/** The advance of each digit, the common advance, and the kerning among digits and the colon. */
function measure(font) {
  const glyph = (ch) => font.glyphForCodePoint(ch.codePointAt(0));
  const digits = [...DIGITS].map((ch) => ({ glyph: glyph(ch).id, advance: glyph(ch).advanceWidth }));
  const width = Math.max(...digits.map((d) => d.advance));
  const chars = [...DIGITS, ':', '.', ','];
  const pairs = [];
  for (const a of chars) {
    for (const b of chars) {
      if (!DIGITS.includes(a) && !DIGITS.includes(b)) continue;
      const run = font.layout(a + b);
      const laid = run.positions.reduce((sum, p) => sum + p.xAdvance, 0);
      const kern = laid - glyph(a).advanceWidth - glyph(b).advanceWidth;
      if (kern !== 0) pairs.push({ first: glyph(a).id, second: glyph(b).id, advance: -kern });
    }
  }
  return { digits, width, pairs };
}

/** The WOFF file's face with tabular digits under `tnum`, as { flavor, tables }. */
export function withTabularDigits(woff) {
  const face = readWoff(woff);
  const font = fontkit.create(woff);
  const { digits, width, pairs } = measure(font);
  const entries = digits
    .map(({ glyph, advance }) => ({ glyph, placement: Math.round((width - advance) / 2), advance: width - advance }))
    .sort((a, b) => a.glyph - b.glyph);
  const lookups = [lookup(1, singlePos(entries))];
  if (pairs.length) lookups.push(lookup(2, pairPos(pairs)));
  const tables = new Map(face.tables);
  tables.set('GPOS', gposWithFeature(face.tables.get('GPOS'), 'tnum', lookups));
  return { flavor: face.flavor, tables };
}
