// The PDF writer and the font reader. This module is the only one that knows
// pdf-lib and fontkit; everything else sees the small interfaces below, and
// loads this module with a dynamic import so start-up never carries them.

import fontkit from '@pdf-lib/fontkit';
import {
  PDFDocument,
  PDFHexString,
  type PDFFont,
  type PDFImage,
  type PDFName,
  type PDFPage,
  beginText,
  endText,
  popGraphicsState,
  pushGraphicsState,
  rgb,
  setFillingColor,
  setFontAndSize,
  setTextMatrix,
  showText,
} from 'pdf-lib';
import { subsetTrueType } from './subset';

/** OpenType features switched on (true) or off (false) over the font's defaults. */
export type FontFeatures = Readonly<Record<string, boolean>>;

/**
 * The feature set of the base fonts: kerning on; alternates, case forms,
 * ligatures and glyph composition off, so each character stays one glyph
 * of its own for measuring, the subset's glyph list and text extraction.
 */
export const baseFontFeatures: FontFeatures = {
  kern: true,
  calt: false,
  case: false,
  liga: false,
  dlig: false,
  ccmp: false,
};

export type StandardFontName = 'Helvetica' | 'Helvetica-Bold';

/** A colour as "#" and six hexadecimal digits. */
export type HexColour = string;

/** A font embedded into one document. */
export interface PdfFont {
  /** The advance width of the text at the size, laid out as drawing lays it out. */
  widthOfTextAtSize(text: string, size: number): number;
  /** Every code point the font's character map covers. */
  characterSet(): readonly number[];
}

/** An image embedded into one document, with its size in pixels. */
export interface PdfImage {
  readonly width: number;
  readonly height: number;
}

export interface Point {
  x: number;
  y: number;
}

export interface TextOptions {
  x: number;
  y: number;
  size: number;
  font: PdfFont;
  colour: HexColour;
}

export interface LineOptions {
  start: Point;
  end: Point;
  thickness: number;
  colour: HexColour;
}

/** A rectangle with a border and, unless `fill` is given, no fill. */
export interface RectangleOptions {
  x: number;
  y: number;
  width: number;
  height: number;
  borderWidth: number;
  borderColour: HexColour;
  fill?: HexColour;
}

/** Where an image goes: its lower left corner and the size it is drawn at, in points. */
export interface ImageBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PdfPage {
  readonly width: number;
  readonly height: number;
  /** One line of text, its baseline starting at (x, y). Line feeds are not broken here. */
  drawText(text: string, options: TextOptions): void;
  drawLine(options: LineOptions): void;
  drawRectangle(options: RectangleOptions): void;
  drawImage(image: PdfImage, box: ImageBox): void;
}

export interface EmbedFontOptions {
  /** Let the writer cut the font down itself; safe only for fonts with short `loca` offsets. */
  subset?: boolean;
  features?: FontFeatures;
  /** The PostScript name written into the document; the writer makes one up when absent. */
  name?: string;
}

export interface PdfDocument {
  readonly pageCount: number;
  addPage(size?: readonly [width: number, height: number]): PdfPage;
  pages(): PdfPage[];
  embedFont(bytes: Uint8Array, options?: EmbedFontOptions): Promise<PdfFont>;
  /**
   * A base font: whole, with `baseFontFeatures`, its file cut down at save
   * time to the glyphs drawn (`subsetEmbeddedFont`).
   */
  embedBaseFont(bytes: Uint8Array): Promise<PdfFont>;
  /** One of the writer's own standard fonts, nothing embedded; it draws only the WinAnsi characters. */
  embedStandardFont(name: StandardFontName): Promise<PdfFont>;
  /** Rejects when the bytes are not an image of that kind the writer can read. */
  embedPng(bytes: Uint8Array): Promise<PdfImage>;
  embedJpg(bytes: Uint8Array): Promise<PdfImage>;
  setTitle(title: string): void;
  setCreator(creator: string): void;
  setProducer(producer: string): void;
  /** Appends copies of all the source's pages, in order. */
  appendPagesOf(source: PdfDocument): Promise<void>;
  save(): Promise<Uint8Array>;
}

/** One glyph of a laid-out text. */
export interface LaidGlyph {
  id: number;
  /** The characters the glyph stands for; empty for glyphs the shaping added. */
  codePoints: readonly number[];
  /** In font units. */
  advanceWidth: number;
}

/** A parsed font file. */
export interface FontReader {
  readonly postscriptName: string;
  readonly unitsPerEm: number;
  readonly glyphCount: number;
  /** Every code point the character map covers. */
  readonly characterSet: readonly number[];
  hasGlyph(codePoint: number): boolean;
  /** The glyph the character map gives, 0 when it has none. */
  glyphId(codePoint: number): number;
  /**
   * Shapes the text by its script with the features; a right-to-left
   * script comes out in visual order.
   */
  layout(text: string, features?: FontFeatures): LaidGlyph[];
}

// --- parsed fonts, shared ---

type ParsedFont = ReturnType<typeof fontkit.create>;
interface LaidOutRun {
  glyphs: { id: number; codePoints: number[]; advanceWidth: number }[];
  positions?: { xAdvance: number; xOffset: number; yOffset: number }[];
}

const parsedFonts = new WeakMap<Uint8Array, ParsedFont>();
/** Layouts kept per font and feature set; a document draws a few thousand texts at most. */
const layoutsKept = 5000;

/**
 * One parsed font per font file, for every document and reader of the
 * page's run: the base and fallback files are loaded once per run, and
 * parsing their tables is most of what the first text in a font costs.
 * Measuring, the subsetting hook and the writer's encoding each lay the same
 * text out again, so layouts are kept too; the writer only reads them.
 */
function parseFont(bytes: Uint8Array): ParsedFont {
  let font = parsedFonts.get(bytes);
  if (font) return font;
  font = fontkit.create(bytes);
  if (typeof font.layout === 'function') {
    const layout = font.layout.bind(font) as (text: string, features?: unknown) => LaidOutRun;
    const kept = new Map<string, Map<string, LaidOutRun>>();
    (font as { layout: unknown }).layout = (text: string, features?: unknown) => {
      if (typeof text !== 'string' || (features !== undefined && (typeof features !== 'object' || features === null))) {
        return layout(text, features);
      }
      const key = features === undefined ? '' : JSON.stringify(features);
      let runs = kept.get(key);
      if (!runs) kept.set(key, (runs = new Map()));
      let run = runs.get(text);
      if (!run) {
        if (runs.size >= layoutsKept) runs.clear();
        run = layout(text, features);
        runs.set(text, run);
      }
      return run;
    };
  }
  parsedFonts.set(bytes, font);
  return font;
}

/** What the writer needs of a font parser: our shared one. */
const sharedFontkit = { ...fontkit, create: parseFont } as typeof fontkit;

// --- the font reader ---

export function readFont(bytes: Uint8Array): FontReader {
  const font = parseFont(bytes);
  if (typeof font.layout !== 'function') throw new Error('The file holds a font collection, not a single font.');
  return {
    postscriptName: font.postscriptName ?? '',
    unitsPerEm: font.unitsPerEm,
    glyphCount: font.numGlyphs,
    characterSet: font.characterSet,
    hasGlyph: (codePoint) => font.hasGlyphForCodePoint(codePoint),
    glyphId: (codePoint) => (font.hasGlyphForCodePoint(codePoint) ? font.glyphForCodePoint(codePoint).id : 0),
    layout: (text, features) =>
      font.layout(text, features ? { ...features } : undefined).glyphs.map((glyph) => ({
        id: glyph.id,
        codePoints: glyph.codePoints,
        advanceWidth: glyph.advanceWidth,
      })),
  };
}

// --- the writer ---

const hexColour = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i;

function colourOf(colour: HexColour) {
  const parts = hexColour.exec(colour);
  if (!parts) throw new Error(`${colour} is not a colour the PDF writer can use.`);
  return rgb(parseInt(parts[1]!, 16) / 255, parseInt(parts[2]!, 16) / 255, parseInt(parts[3]!, 16) / 255);
}

/** Where each glyph of a text goes, in font units from the text's start. */
interface Placement {
  unitsPerEm: number;
  glyphs: { x: number; y: number; advanceWidth: number; xAdvance: number; offset: boolean }[];
  width: number;
}

/**
 * The glyphs of a text placed as its font's positioning says, or null when
 * no glyph is moved off its pen position. The writer draws every glyph at
 * the pen with its own width and ignores positioning, which leaves attached
 * marks (the dots of most Arabic letters, combining accents, Hebrew points)
 * in the wrong place or hidden in the letter: those texts are placed here.
 */
function placement(font: PDFFont, text: string): Placement | null {
  const embedder = (font as unknown as { embedder?: EmbedderInternals }).embedder;
  const parsed = embedder?.font as { layout?: (text: string, features?: unknown) => LaidOutRun; unitsPerEm?: number } | undefined;
  if (!embedder || typeof parsed?.layout !== 'function' || !parsed.unitsPerEm) return null;
  const run = parsed.layout(text, embedder.fontFeatures);
  const positions = run.positions;
  if (!positions || positions.length !== run.glyphs.length || !positions.some((p) => p.xOffset !== 0 || p.yOffset !== 0)) return null;
  let pen = 0;
  const glyphs = positions.map((p, i) => {
    const glyph = { x: pen + p.xOffset, y: p.yOffset, advanceWidth: run.glyphs[i]!.advanceWidth, xAdvance: p.xAdvance, offset: p.xOffset !== 0 || p.yOffset !== 0 };
    pen += p.xAdvance;
    return glyph;
  });
  return { unitsPerEm: parsed.unitsPerEm, glyphs, width: pen };
}

class Font implements PdfFont {
  private codePoints: readonly number[] | null = null;
  constructor(readonly inner: PDFFont) {}
  widthOfTextAtSize(text: string, size: number): number {
    const placed = placement(this.inner, text);
    return placed ? (placed.width * size) / placed.unitsPerEm : this.inner.widthOfTextAtSize(text, size);
  }
  characterSet(): readonly number[] {
    this.codePoints ??= this.inner.getCharacterSet();
    return this.codePoints;
  }
}

class Image implements PdfImage {
  constructor(readonly inner: PDFImage) {}
  get width(): number {
    return this.inner.width;
  }
  get height(): number {
    return this.inner.height;
  }
}

function innerFont(font: PdfFont): PDFFont {
  if (!(font instanceof Font)) throw new Error('That font was not embedded by this PDF writer.');
  return font.inner;
}

/** The resource name of each font on each page, made once. */
const fontKeys = new WeakMap<PDFPage, Map<PDFFont, PDFName>>();

class Page implements PdfPage {
  constructor(readonly inner: PDFPage) {}
  private fontKey(font: PDFFont): PDFName {
    let keys = fontKeys.get(this.inner);
    if (!keys) fontKeys.set(this.inner, (keys = new Map()));
    let key = keys.get(font);
    if (!key) keys.set(font, (key = this.inner.node.newFontDictionary(font.name, font.ref)));
    return key;
  }
  /**
   * Draws the text glyph by glyph where its font moves glyphs; consecutive
   * glyphs that sit at the pen with their own widths share one string.
   */
  private drawPlaced(font: PDFFont, placed: Placement, text: string, o: TextOptions): boolean {
    // Encoding registers the glyphs with the subset and answers the ids to show, one per glyph.
    const hex = font.encodeText(text).asString();
    if (hex.length !== 4 * placed.glyphs.length) return false;
    const scale = o.size / placed.unitsPerEm;
    const operators = [pushGraphicsState(), beginText(), setFillingColor(colourOf(o.colour)), setFontAndSize(this.fontKey(font), o.size)];
    let segment = '';
    let flowing = false;
    placed.glyphs.forEach((glyph, i) => {
      if (!flowing || glyph.offset) {
        if (segment) operators.push(showText(PDFHexString.of(segment)));
        segment = '';
        operators.push(setTextMatrix(1, 0, 0, 1, o.x + glyph.x * scale, o.y + glyph.y * scale));
      }
      segment += hex.slice(4 * i, 4 * i + 4);
      flowing = !glyph.offset && glyph.xAdvance === glyph.advanceWidth;
    });
    if (segment) operators.push(showText(PDFHexString.of(segment)));
    operators.push(endText(), popGraphicsState());
    this.inner.pushOperators(...operators);
    return true;
  }
  get width(): number {
    return this.inner.getWidth();
  }
  get height(): number {
    return this.inner.getHeight();
  }
  drawText(text: string, o: TextOptions): void {
    const font = innerFont(o.font);
    const placed = placement(font, text);
    if (placed && this.drawPlaced(font, placed, text, o)) return;
    this.inner.drawText(text, { x: o.x, y: o.y, size: o.size, font, color: colourOf(o.colour) });
  }
  drawLine(o: LineOptions): void {
    this.inner.drawLine({ start: o.start, end: o.end, thickness: o.thickness, color: colourOf(o.colour) });
  }
  drawRectangle(o: RectangleOptions): void {
    this.inner.drawRectangle({
      x: o.x,
      y: o.y,
      width: o.width,
      height: o.height,
      borderWidth: o.borderWidth,
      borderColor: colourOf(o.borderColour),
      ...(o.fill === undefined ? {} : { color: colourOf(o.fill) }),
    });
  }
  drawImage(image: PdfImage, box: ImageBox): void {
    if (!(image instanceof Image)) throw new Error('That image was not embedded by this PDF writer.');
    this.inner.drawImage(image.inner, { x: box.x, y: box.y, width: box.width, height: box.height });
  }
}

class Document implements PdfDocument {
  constructor(readonly inner: PDFDocument) {}
  get pageCount(): number {
    return this.inner.getPageCount();
  }
  addPage(size?: readonly [number, number]): PdfPage {
    return new Page(this.inner.addPage(size ? [size[0], size[1]] : undefined));
  }
  pages(): PdfPage[] {
    return this.inner.getPages().map((page) => new Page(page));
  }
  async embedFont(bytes: Uint8Array, options: EmbedFontOptions = {}): Promise<PdfFont> {
    const font = await this.inner.embedFont(bytes, {
      subset: options.subset ?? false,
      ...(options.features ? { features: { ...options.features } } : {}),
      ...(options.name ? { customName: options.name } : {}),
    });
    return new Font(font);
  }
  async embedBaseFont(bytes: Uint8Array): Promise<PdfFont> {
    const font = await this.embedFont(bytes, { features: baseFontFeatures });
    subsetEmbeddedFont(font, bytes);
    return font;
  }
  async embedStandardFont(name: StandardFontName): Promise<PdfFont> {
    return new Font(await this.inner.embedFont(name));
  }
  async embedPng(bytes: Uint8Array): Promise<PdfImage> {
    return new Image(await this.inner.embedPng(bytes));
  }
  async embedJpg(bytes: Uint8Array): Promise<PdfImage> {
    return new Image(await this.inner.embedJpg(bytes));
  }
  setTitle(title: string): void {
    this.inner.setTitle(title);
  }
  setCreator(creator: string): void {
    this.inner.setCreator(creator);
  }
  setProducer(producer: string): void {
    this.inner.setProducer(producer);
  }
  async appendPagesOf(source: PdfDocument): Promise<void> {
    if (!(source instanceof Document)) throw new Error('That document was not made by this PDF writer.');
    const copies = await this.inner.copyPages(source.inner, source.inner.getPageIndices());
    for (const page of copies) this.inner.addPage(page);
  }
  save(): Promise<Uint8Array> {
    return this.inner.save();
  }
}

/** A new, empty document. */
export async function createPdf(): Promise<PdfDocument> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(sharedFontkit);
  return new Document(doc);
}

/** An existing PDF file, read for its pages; its encryption is not applied. Rejects when it is no PDF. */
export async function loadPdf(bytes: Uint8Array): Promise<PdfDocument> {
  const doc = await PDFDocument.load(bytes, { ignoreEncryption: true, updateMetadata: false });
  doc.registerFontkit(sharedFontkit);
  return new Document(doc);
}

// --- subset names ---

/**
 * The six capital letters and "+" by which PDF readers know a subset font,
 * taken from the font's name and what the subset holds, so different subsets
 * of one font get different tags.
 */
export function subsetName(fontName: string, contents: Iterable<number>): string {
  let hash = 0x811c9dc5;
  const mix = (value: number) => {
    hash = Math.imul(hash ^ value, 0x01000193) >>> 0;
  };
  for (let i = 0; i < fontName.length; i++) mix(fontName.charCodeAt(i));
  for (const value of contents) {
    mix(value & 0xffff);
    mix(value >>> 16);
  }
  let tag = '';
  for (let i = 0; i < 6; i++) {
    mix(i);
    tag += String.fromCharCode(65 + (hash % 26));
  }
  return `${tag}+${fontName || 'Font'}`;
}

// --- the subsetting hook ---

/** A glyph as the writer's font parser hands it out. */
interface ParsedGlyph {
  id: number;
  codePoints: number[];
}

/** The parts of the writer's private font embedder that the hook works through. */
interface EmbedderInternals {
  font?: { layout?: (text: string, features?: unknown) => { glyphs: ParsedGlyph[] } };
  fontFeatures?: unknown;
  fontName?: string;
  customName?: string;
  encodeText?: (text: string) => unknown;
  glyphCache?: { access(): unknown; invalidate(): void };
  serializeFont?: () => Promise<Uint8Array>;
  embedIntoContext?: (...args: unknown[]) => Promise<unknown>;
  subset?: unknown;
}

/**
 * Makes an embedded font (embedded whole, without the writer's subsetting)
 * carry only the glyphs the document draws. The writer's own subsetter
 * renumbers glyphs and damages fonts with long `loca` offsets (letters
 * vanish when the page is rendered); this one keeps every id, so the content
 * streams need no change. Answers false, and the font stays whole, when the
 * writer's embedder no longer has the members this reaches into.
 */
export function subsetEmbeddedFont(font: PdfFont, bytes: Uint8Array): boolean {
  const embedder = (innerFont(font) as unknown as { embedder?: EmbedderInternals }).embedder;
  if (!embedder || 'subset' in embedder) return false;
  const parsed = embedder.font;
  const encodeText = embedder.encodeText;
  const serializeFont = embedder.serializeFont;
  const embedIntoContext = embedder.embedIntoContext;
  if (
    typeof parsed?.layout !== 'function' ||
    typeof encodeText !== 'function' ||
    typeof serializeFont !== 'function' ||
    typeof embedIntoContext !== 'function' ||
    typeof embedder.glyphCache?.access !== 'function'
  ) {
    return false;
  }
  const layout = parsed.layout.bind(parsed);
  const drawn = new Map<number, ParsedGlyph>();
  const sortedGlyphs = () => [...drawn.values()].sort((a, b) => a.id - b.id);

  embedder.encodeText = function (this: unknown, text: string) {
    for (const glyph of layout(text, embedder.fontFeatures).glyphs) {
      if (glyph.codePoints.length > 0) drawn.set(glyph.id, glyph);
    }
    return encodeText.call(this, text);
  };
  // The widths and the ToUnicode map are written from this list.
  embedder.glyphCache = { access: sortedGlyphs, invalidate() {} };
  embedder.serializeFont = async () => subsetTrueType(bytes, [...drawn.keys()].sort((a, b) => a - b));
  embedder.embedIntoContext = function (this: unknown, ...args: unknown[]) {
    embedder.customName = subsetName(embedder.fontName ?? '', [...drawn.keys()].sort((a, b) => a - b));
    return embedIntoContext.apply(this, args);
  };
  return true;
}
