// Text on documents: which fallback fonts a document needs, runs of one font
// and one direction in visual order, characters no font can draw, and line
// wrapping. Texts are walked by code points throughout, so a character
// outside the Basic Multilingual Plane is never cut in half.

import type { ExtraFontName } from '../../platform/types';
import type { HexColour, PdfDocument, PdfFont, PdfPage } from './pdf';
import { subsetTrueType } from './subset';

/** A piece of text drawn in one font, in logical order inside. */
export interface TextRun<F = PdfFont> {
  text: string;
  font: F;
  /** The run holds a right-to-left character. */
  rtl: boolean;
}

/** A fallback font with the characters of the whole file it came from. */
export interface FallbackFont<F = PdfFont> {
  font: F;
  coverage: ReadonlySet<number>;
}

/** The width of a text at a size, in points. */
export type Measurer = (text: string, size: number) => number;

/** The fonts of one document and how its texts are measured and drawn in them. */
export interface DocumentFonts {
  readonly regularFont: PdfFont;
  readonly semiboldFont: PdfFont;
  /** The regular base font's characters, used for semibold text too. */
  readonly baseCoverage: ReadonlySet<number>;
  readonly extras: readonly FallbackFont[];
  readonly regular: Measurer;
  readonly semibold: Measurer;
  has(codePoint: number): boolean;
  /** Draws the text from x on, run after run, each in its own font. */
  draw(page: PdfPage, text: string, x: number, y: number, size: number, bold: boolean, colour: HexColour): void;
}

const arabic = /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/u;
const hebrew = /[\u0590-\u05FF\uFB1D-\uFB4F]/u;
const kana = /[\u3040-\u30FF\u31F0-\u31FF\uFF66-\uFF9F]/u;
const han = /[\u3400-\u9FFF\uF900-\uFAFF\u3000-\u303F\uFF00-\uFF65]/u;
const hangul = /[\u1100-\u11FF\u3130-\u318F\uAC00-\uD7AF]/u;

/**
 * The fallback fonts a text needs, in the order they are tried. Kana make
 * Japanese come before Chinese, so kanji take their Japanese forms.
 */
export function extraFontsForText(text: string): ExtraFontName[] {
  const names: ExtraFontName[] = [];
  if (arabic.test(text)) names.push('NotoSansArabic');
  if (hebrew.test(text)) names.push('NotoSansHebrew');
  if (kana.test(text)) names.push('NotoSansJP', 'NotoSansSC');
  else if (han.test(text)) names.push('NotoSansSC', 'NotoSansJP');
  if (hangul.test(text)) names.push('NotoSansKR');
  return names;
}

const isRtl = (cp: number): boolean =>
  (cp >= 0x0590 && cp <= 0x08ff) || (cp >= 0xfb1d && cp <= 0xfdff) || (cp >= 0xfe70 && cp <= 0xfeff);
const space = /^\s$/u;
const letter = /\p{L}/u;
const letterOrNumber = /[\p{L}\p{N}]/u;

interface Piece<F> extends TextRun<F> {
  space: boolean;
}

/**
 * The text as runs of one font each, in drawing order (left to right on the
 * page). Right-to-left runs are put in visual order; the characters inside a
 * run stay in logical order, as the writer shapes and lays out each run in
 * its script's direction itself.
 */
export function splitTextRuns<F>(
  text: string,
  baseFont: F,
  baseCoverage: ReadonlySet<number>,
  extras: readonly FallbackFont<F>[],
): TextRun<F>[] {
  const pieces: Piece<F>[] = [];
  let paragraphRtl: boolean | null = null;
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    const font = baseCoverage.has(cp) ? baseFont : (extras.find((extra) => extra.coverage.has(cp))?.font ?? baseFont);
    const blank = space.test(ch);
    if (paragraphRtl === null && letter.test(ch)) paragraphRtl = isRtl(cp);
    const last = pieces[pieces.length - 1];
    if (last && last.font === font && !blank && !last.space) {
      last.text += ch;
      last.rtl ||= isRtl(cp);
    } else {
      pieces.push({ text: ch, font, rtl: isRtl(cp), space: blank });
    }
  }
  const runs = pieces.map(({ text: t, font, rtl }) => ({ text: t, font, rtl }));
  return paragraphRtl ? orderRightToLeft(runs) : orderLeftToRight(runs);
}

const strong = (run: TextRun<unknown>): boolean => run.rtl || letterOrNumber.test(run.text);

/**
 * For each run, whether the next run after it that has a letter, a number or
 * a right-to-left character is right-to-left (null when there is none).
 * White space and punctuation between two runs of one direction belong to
 * that direction.
 */
function nextStrongIsRtl(runs: readonly TextRun<unknown>[]): (boolean | null)[] {
  const next: (boolean | null)[] = new Array(runs.length).fill(null);
  let ahead: boolean | null = null;
  for (let i = runs.length - 1; i >= 0; i--) {
    next[i] = ahead;
    if (strong(runs[i]!)) ahead = runs[i]!.rtl;
  }
  return next;
}

function orderLeftToRight<F>(runs: TextRun<F>[]): TextRun<F>[] {
  const next = nextStrongIsRtl(runs);
  const out: TextRun<F>[] = [];
  for (let i = 0; i < runs.length; ) {
    if (!runs[i]!.rtl) {
      out.push(runs[i++]!);
      continue;
    }
    let end = i + 1;
    while (end < runs.length && (runs[end]!.rtl || (!strong(runs[end]!) && next[end] === true))) end++;
    out.push(...runs.slice(i, end).reverse());
    i = end;
  }
  return out;
}

function orderRightToLeft<F>(runs: TextRun<F>[]): TextRun<F>[] {
  const reversed = [...runs].reverse();
  const next = nextStrongIsRtl(reversed);
  const out: TextRun<F>[] = [];
  for (let i = 0; i < reversed.length; ) {
    if (!strong(reversed[i]!) || reversed[i]!.rtl) {
      out.push(reversed[i++]!);
      continue;
    }
    // A left-to-right stretch gets its reading order back.
    let end = i + 1;
    while (
      end < reversed.length &&
      !reversed[end]!.rtl &&
      (strong(reversed[end]!) || next[end] === false)
    ) {
      end++;
    }
    out.push(...reversed.slice(i, end).reverse());
    i = end;
  }
  return out;
}

/**
 * The text with every character the document's fonts cannot draw made "?"
 * and control characters other than the line feed dropped; runs of "?" and
 * of spaces are made single.
 */
export function pdfSafeText(fonts: Pick<DocumentFonts, 'has'>, text: string): string {
  let out = '';
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (cp === 0x0a) out += ch;
    else if (cp >= 0x20) out += fonts.has(cp) ? ch : '?';
  }
  return out.replace(/\?{2,}/g, '?').replace(/ {2,}/g, ' ');
}

/**
 * The text broken into lines no wider than the width, at spaces where it
 * can and inside a word where the word alone is too wide. Every line feed
 * starts a new line; a single character wider than the width stands alone.
 */
export function wrapText(measure: Measurer, size: number, text: string, width: number): string[] {
  const lines: string[] = [];
  const tooWide = (line: string) => measure(line, size) > width;
  for (const paragraph of text.split('\n')) {
    // Runs break at white space, so a paragraph that fits whole is also what
    // the word-by-word walk below would give; most texts take this way.
    if (!tooWide(paragraph)) {
      lines.push(paragraph);
      continue;
    }
    let current = '';
    for (const word of paragraph.split(' ')) {
      const candidate = current === '' ? word : `${current} ${word}`;
      if (current === '' || !tooWide(candidate)) {
        current = candidate;
      } else {
        lines.push(current);
        current = word;
      }
      while (tooWide(current)) {
        const chars = Array.from(current);
        if (chars.length <= 1) break;
        let cut = chars.length - 1;
        while (cut > 1 && tooWide(chars.slice(0, cut).join(''))) cut--;
        lines.push(chars.slice(0, cut).join(''));
        current = chars.slice(cut).join('');
      }
    }
    lines.push(current);
  }
  return lines;
}

/** Fallback files above this size are cut down by our own subsetter before the writer sees them. */
const precutThreshold = 2_000_000;

/**
 * Embeds the fallback fonts the document's characters need and gives the
 * document's measurers and drawing. A fallback file is embedded only when it
 * has characters the regular base font lacks; one that cannot be read or
 * embedded is left out, and its characters then print as "?".
 */
export async function makeDocumentFonts(
  doc: PdfDocument,
  base: { regular: PdfFont; semibold: PdfFont },
  fallbackFiles: readonly Uint8Array[],
  documentText: string,
): Promise<DocumentFonts> {
  const baseCoverage = new Set(base.regular.characterSet());
  const characters = new Set<number>();
  for (const ch of documentText) characters.add(ch.codePointAt(0)!);
  const extras: FallbackFont[] = [];
  if (fallbackFiles.length > 0) {
    // Loaded by whoever made the document already; this only picks it up.
    const { readFont, subsetEmbeddedFont, subsetName } = await import('./pdf');
    for (const bytes of fallbackFiles) {
      try {
        const reader = readFont(bytes);
        const coverage = new Set(reader.characterSet);
        const needed = [...characters].filter((cp) => !baseCoverage.has(cp) && coverage.has(cp)).sort((a, b) => a - b);
        if (needed.length === 0) continue;
        let font: PdfFont;
        if (bytes.length > precutThreshold) {
          // No GSUB survives the cut, so only scripts that need no shaping may come this way.
          const ids = needed.map((cp) => reader.glyphId(cp));
          const precut = subsetTrueType(bytes, ids);
          font = await doc.embedFont(precut, { name: subsetName(reader.postscriptName, ids) });
          // The writer would list every character of the original font in the
          // widths and the ToUnicode map; the hook lists only the glyphs drawn.
          subsetEmbeddedFont(font, precut);
        } else {
          font = await doc.embedFont(bytes, { subset: true, name: subsetName(reader.postscriptName, needed) });
        }
        extras.push({ font, coverage });
      } catch {
        // Left out: its characters print as "?" unless another font has them.
      }
    }
  }

  const measurer =
    (baseFont: PdfFont): Measurer =>
    (text, size) => {
      let width = 0;
      for (const run of splitTextRuns(text, baseFont, baseCoverage, extras)) {
        width += run.font.widthOfTextAtSize(run.text, size);
      }
      return width;
    };

  return {
    regularFont: base.regular,
    semiboldFont: base.semibold,
    baseCoverage,
    extras,
    regular: measurer(base.regular),
    semibold: measurer(base.semibold),
    has: (cp) => baseCoverage.has(cp) || extras.some((extra) => extra.coverage.has(cp)),
    draw(page, text, x, y, size, bold, colour) {
      let at = x;
      for (const run of splitTextRuns(text, bold ? base.semibold : base.regular, baseCoverage, extras)) {
        page.drawText(run.text, { x: at, y, size, font: run.font, colour });
        at += run.font.widthOfTextAtSize(run.text, size);
      }
    },
  };
}
