// Cuts a TrueType font down to the glyphs a document draws. Glyph ids never
// move: glyphs that are not needed stay in the font as empty outlines, so the
// metrics, the character map and every glyph id the layout handed out stay
// valid, and only `glyf`, `loca` and `head` are rewritten.

/** Tables a subset never carries: layout, vertical metrics and device tables the PDF reader does not use. */
export const droppedFontTables: readonly string[] = [
  'DSIG', 'GSUB', 'GPOS', 'BASE', 'vhea', 'vmtx', 'VORG', 'STAT', 'hdmx', 'LTSH', 'VDMX',
];

/** Where one table lies in a font file. */
export interface SfntTable {
  offset: number;
  length: number;
}

/** The magic sum every whole font file must come to once `head` holds its adjustment. */
const fileChecksumTarget = 0xb1b0afba;

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

/**
 * The table directory, tag → place. Records that point outside the file are
 * left out, so a damaged font reads as one without those tables.
 */
export function readSfntTables(bytes: Uint8Array): Map<string, SfntTable> {
  const tables = new Map<string, SfntTable>();
  if (bytes.length < 12) return tables;
  const data = view(bytes);
  const count = data.getUint16(4);
  for (let i = 0; i < count; i++) {
    const record = 12 + 16 * i;
    if (record + 16 > bytes.length) break;
    const tag = String.fromCharCode(bytes[record]!, bytes[record + 1]!, bytes[record + 2]!, bytes[record + 3]!);
    const offset = data.getUint32(record + 8);
    const length = data.getUint32(record + 12);
    if (offset + length <= bytes.length) tables.set(tag, { offset, length });
  }
  return tables;
}

/** The sum of the bytes as big-endian 32-bit words, zero-padded to a whole word, modulo 2^32. */
export function sfntChecksum(bytes: Uint8Array): number {
  let sum = 0;
  const whole = bytes.length & ~3;
  for (let i = 0; i < whole; i += 4) {
    sum = (sum + ((bytes[i]! << 24) | (bytes[i + 1]! << 16) | (bytes[i + 2]! << 8) | bytes[i + 3]!)) >>> 0;
  }
  if (whole < bytes.length) {
    let last = 0;
    for (let i = 0; i < 4; i++) last = (last << 8) | (bytes[whole + i] ?? 0);
    sum = (sum + (last >>> 0)) >>> 0;
  }
  return sum;
}

const padded = (length: number): number => (length + 3) & ~3;

/**
 * A font file from its tables: records sorted by tag, tables 4-byte aligned
 * and zero-filled, every record's checksum set and, when there is a `head`,
 * its checkSumAdjustment made so the whole file sums to 0xB1B0AFBA. The `head`
 * given must hold an adjustment of 0.
 */
export function buildSfnt(version: number, tables: ReadonlyMap<string, Uint8Array>): Uint8Array {
  const tags = [...tables.keys()].sort();
  const count = tags.length;
  let power = 1;
  while (power * 2 <= count) power *= 2;
  const searchRange = count === 0 ? 0 : 16 * power;
  const entrySelector = count === 0 ? 0 : Math.log2(power);

  let size = 12 + 16 * count;
  for (const tag of tags) size += padded(tables.get(tag)!.length);
  const out = new Uint8Array(size);
  const data = view(out);
  data.setUint32(0, version);
  data.setUint16(4, count);
  data.setUint16(6, searchRange);
  data.setUint16(8, entrySelector);
  data.setUint16(10, 16 * count - searchRange);

  let offset = 12 + 16 * count;
  let headOffset = -1;
  tags.forEach((tag, i) => {
    const table = tables.get(tag)!;
    const record = 12 + 16 * i;
    for (let k = 0; k < 4; k++) out[record + k] = tag.charCodeAt(k) & 0xff;
    data.setUint32(record + 4, sfntChecksum(table));
    data.setUint32(record + 8, offset);
    data.setUint32(record + 12, table.length);
    out.set(table, offset);
    if (tag === 'head') headOffset = offset;
    offset += padded(table.length);
  });
  if (headOffset >= 0 && tables.get('head')!.length >= 12) {
    data.setUint32(headOffset + 8, (fileChecksumTarget - sfntChecksum(out)) >>> 0);
  }
  return out;
}

/** Bytes taken by a composite component's arguments and transform, after its flags and glyph index. */
function componentTail(flags: number): number {
  const args = flags & 0x0001 ? 4 : 2;
  const transform = flags & 0x0008 ? 2 : flags & 0x0040 ? 4 : flags & 0x0080 ? 8 : 0;
  return args + transform;
}

/**
 * The font with only the given glyphs' outlines (and glyph 0, and every
 * component of a kept composite glyph), all ids in place. A font without
 * `head`, `loca`, `glyf` or `maxp`, CFF fonts among them, comes back as given.
 */
export function subsetTrueType(font: Uint8Array, glyphIds: Iterable<number>): Uint8Array {
  const tables = readSfntTables(font);
  const head = tables.get('head');
  const loca = tables.get('loca');
  const glyf = tables.get('glyf');
  const maxp = tables.get('maxp');
  if (!head || !loca || !glyf || !maxp || head.length < 54 || maxp.length < 6) return font;

  const data = view(font);
  const glyphCount = data.getUint16(maxp.offset + 4);
  const longOffsets = data.getInt16(head.offset + 50) === 1;
  if (loca.length < (glyphCount + 1) * (longOffsets ? 4 : 2)) return font;
  const glyphStart = (id: number): number =>
    glyf.offset +
    Math.min(glyf.length, longOffsets ? data.getUint32(loca.offset + 4 * id) : 2 * data.getUint16(loca.offset + 2 * id));

  const kept = new Set<number>([0]);
  const work = [0];
  for (const id of glyphIds) if (Number.isInteger(id) && id >= 0 && id < glyphCount) work.push(id);
  while (work.length > 0) {
    const id = work.pop()!;
    if (kept.has(id) && id !== 0) continue;
    kept.add(id);
    const start = glyphStart(id);
    const end = glyphStart(id + 1);
    if (end - start < 10 || data.getInt16(start) >= 0) continue;
    // Composite glyph: keep every component, and theirs in turn.
    let at = start + 10;
    while (at + 4 <= end) {
      const flags = data.getUint16(at);
      const component = data.getUint16(at + 2);
      if (component < glyphCount && !kept.has(component)) work.push(component);
      at += 4 + componentTail(flags);
      if (!(flags & 0x0020)) break;
    }
  }

  let glyfSize = 0;
  for (const id of kept) {
    const length = glyphStart(id + 1) - glyphStart(id);
    if (length > 0) glyfSize += padded(length);
  }
  const newGlyf = new Uint8Array(glyfSize);
  const newLoca = new Uint8Array(4 * (glyphCount + 1));
  const locaView = view(newLoca);
  let written = 0;
  for (let id = 0; id < glyphCount; id++) {
    locaView.setUint32(4 * id, written);
    if (!kept.has(id)) continue;
    const start = glyphStart(id);
    const end = glyphStart(id + 1);
    if (end <= start) continue;
    newGlyf.set(font.subarray(start, end), written);
    written += padded(end - start);
  }
  locaView.setUint32(4 * glyphCount, written);

  const newHead = font.slice(head.offset, head.offset + head.length);
  view(newHead).setInt16(50, 1);
  view(newHead).setUint32(8, 0);

  const out = new Map<string, Uint8Array>();
  for (const [tag, table] of tables) {
    if (droppedFontTables.includes(tag)) continue;
    out.set(tag, font.subarray(table.offset, table.offset + table.length));
  }
  out.set('glyf', newGlyf);
  out.set('loca', newLoca);
  out.set('head', newHead);
  return buildSfnt(data.getUint32(0), out);
}
