import { describe, expect, test } from 'vitest';
import { baseFontFeatures, createPdf, loadPdf, subsetEmbeddedFont, type PdfDocument } from './pdf';
import { extraFontsForText, makeDocumentFonts, pdfSafeText, type DocumentFonts } from './text';
import { embeddedFonts, glyphOutlines, pageContents, renderGrey, run, shippedExtraFont, shippedFont, solidPng, writeTempFile, type EmbeddedFont } from './testing';

const regular = shippedFont('Inter-Regular');
const semibold = shippedFont('Inter-SemiBold');
const fallbacks = (text: string) => extraFontsForText(text).map(shippedExtraFont);

const ink = '#24221F';
const isBlank = (text: string | undefined) => text !== undefined && /^\s*$/u.test(text);

/** Every glyph drawn in the font, other than white space, has its outline in the embedded program. */
function expectDrawnOutlines(font: EmbeddedFont) {
  const outlines = glyphOutlines(font.file);
  const missing = [...font.drawn].filter((id) => !isBlank(font.toUnicode.get(id)) && outlines.outlineLength(id) <= 0);
  expect(missing, `${font.baseFont}: glyphs drawn without an outline`).toEqual([]);
}

// The first test of a file also pays for loading the modules and fonts, seconds on a busy machine.
describe('the base font subsetting hook', () => {
  test('a base font carries only the glyphs drawn, under a subset name, every glyph id in place', async () => {
    const doc = await createPdf();
    const font = await doc.embedBaseFont(regular);
    doc.addPage().drawText('Invoice 42 · Ångström', { x: 54, y: 700, size: 12, font, colour: ink });
    const path = writeTempFile('hooked.pdf', await doc.save());

    const [embedded, ...others] = embeddedFonts(path);
    expect(others).toEqual([]);
    expect(embedded!.baseFont).toMatch(/^[A-Z]{6}\+Inter-Regular$/);
    // Fails when the hook could not attach and the writer embedded the file whole.
    expect(embedded!.file.length).toBeLessThan(regular.length / 2);
    const outlines = glyphOutlines(embedded!.file);
    expect(outlines.glyphCount).toBe(glyphOutlines(regular).glyphCount);
    expectDrawnOutlines(embedded!);
    const kept = Array.from({ length: outlines.glyphCount }, (_, id) => id).filter((id) => outlines.outlineLength(id) > 0);
    // The drawn letters, glyph 0 and the parts of Å; nothing else.
    expect(kept.length).toBeLessThan(25);
    expect([...embedded!.toUnicode.values()].sort().join('')).toBe([...new Set('Invoice 42 · Ångström')].sort().join(''));
    expect(run('pdftotext', [path, '-']).trim()).toBe('Invoice 42 · Ångström');
  });

  test('answers false and leaves the font alone when the embedder is not one it can hook', async () => {
    const doc = await createPdf();
    const font = await doc.embedFont(shippedFont('NotoSansHebrew-Regular'), { subset: true });
    expect(subsetEmbeddedFont(font, regular)).toBe(false);
    const whole = await doc.embedFont(regular, { features: baseFontFeatures });
    expect(subsetEmbeddedFont(whole, regular)).toBe(true);
  });
});

const lines: [script: string, text: string, bold: boolean][] = [
  ['Latin', 'Invoice INV-0001 · Website design — Ärger, façade 1,234.50', true],
  ['Arabic', 'شركة النور', false],
  ['Hebrew', 'חברת אור לעיצוב', false],
  ['Japanese', 'ウェブサイト制作 東京都', false],
  ['Chinese', '网站设计 北京', false],
  ['Korean', '서울 디자인 스튜디오', false],
  ['mixed', 'Bill to محمد علي at Acme, 3 h', false],
];
const documentText = lines.map(([, text]) => text).join('\n');

/** One page with every script, the base fonts hooked, or embedded whole for comparison. */
async function scriptsDocument(baseWhole = false): Promise<{ doc: PdfDocument; fonts: DocumentFonts }> {
  const doc = await createPdf();
  const embed = (bytes: Uint8Array) => (baseWhole ? doc.embedFont(bytes, { features: baseFontFeatures }) : doc.embedBaseFont(bytes));
  const fonts = await makeDocumentFonts(doc, { regular: await embed(regular), semibold: await embed(semibold) }, fallbacks(documentText), documentText);
  doc.setTitle('Invoice INV-0001');
  doc.setCreator('Tolvar');
  doc.setProducer('Tolvar');
  const page = doc.addPage([612, 792]);
  lines.forEach(([, text, bold], i) => fonts.draw(page, pdfSafeText(fonts, text), 54, 720 - 30 * i, 14, bold, ink));
  page.drawLine({ start: { x: 54, y: 500 }, end: { x: 558, y: 500 }, thickness: 0.8, colour: '#2E8A76' });
  page.drawRectangle({ x: 458, y: 450, width: 100, height: 24, borderWidth: 2, borderColour: '#0B6E3A' });
  const logo = await doc.embedPng(solidPng(60, 22));
  page.drawImage(logo, { x: 54, y: 420, width: 120, height: 44 });
  return { doc, fonts };
}

describe('a document in every script', () => {
  test('opens cleanly, keeps every glyph it draws and extracts every line', async () => {
    const { doc, fonts } = await scriptsDocument();
    expect(fonts.extras).toHaveLength(5);
    const path = writeTempFile('scripts.pdf', await doc.save());

    expect(run('qpdf', ['--check', path])).toContain('No syntax or stream encoding errors');
    const info = run('pdfinfo', [path]);
    expect(info).toMatch(/^Title:\s+Invoice INV-0001$/m);
    expect(info).toMatch(/^Creator:\s+Tolvar$/m);
    expect(info).toMatch(/^Producer:\s+Tolvar$/m);
    expect(info).toMatch(/^Page size:\s+612 x 792 pts/m);
    expect(info).toMatch(/^Pages:\s+1$/m);

    // pdftotext marks right-to-left text and may put a space on the other side of the mark.
    const squeeze = (text: string) => text.replace(/[\u202a-\u202e ]/g, '');
    const text = squeeze(run('pdftotext', [path, '-']));
    for (const [script, line] of lines) expect(text, script).toContain(squeeze(line));

    const embedded = embeddedFonts(path);
    expect(embedded).toHaveLength(7);
    for (const font of embedded) {
      expect(font.baseFont).toMatch(/^[A-Z]{6}\+/);
      expectDrawnOutlines(font);
    }
    for (const name of ['Inter-Regular', 'Inter-SemiBold']) {
      const base = embedded.find((font) => font.baseFont.endsWith(`+${name}`))!;
      expect(glyphOutlines(base.file).glyphCount, name).toBe(2926);
    }
    // The large fallbacks arrive cut down to the document's characters.
    const total = embedded.reduce((sum, font) => sum + font.file.length, 0);
    expect(total).toBeLessThan(1_500_000);
  });

  test('renders exactly as it does with the base fonts embedded whole', async () => {
    const render = async (name: string, baseWhole: boolean) =>
      renderGrey(writeTempFile(name, await (await scriptsDocument(baseWhole)).doc.save()));
    const subset = await render('scripts-subset.pdf', false);
    const whole = await render('scripts-whole.pdf', true);
    expect(subset.equals(whole)).toBe(true);
    // And the page is not blank.
    expect(subset.some((value) => value < 128)).toBe(true);
  });

  test('a fallback font that cannot be read is left out and its characters print as "?"', async () => {
    const doc = await createPdf();
    const base = { regular: await doc.embedBaseFont(regular), semibold: await doc.embedBaseFont(semibold) };
    const fonts = await makeDocumentFonts(doc, base, [new Uint8Array([0, 1, 0, 0, 9, 9]), shippedFont('NotoSansHebrew-Regular')], 'שלום 東京');
    expect(fonts.extras).toHaveLength(1);
    expect(pdfSafeText(fonts, 'שלום 東京')).toBe('שלום ?');
  });

  test('a fallback font the text does not need is not embedded', async () => {
    const doc = await createPdf();
    const base = { regular: await doc.embedBaseFont(regular), semibold: await doc.embedBaseFont(semibold) };
    const fonts = await makeDocumentFonts(doc, base, [shippedFont('NotoSansHebrew-Regular')], 'Plain Latin text 123');
    expect(fonts.extras).toEqual([]);
    expect(fonts.regular('Plain', 10)).toBeCloseTo(base.regular.widthOfTextAtSize('Plain', 10));
    expect(fonts.semibold('Plain', 10)).toBeGreaterThan(fonts.regular('Plain', 10));
  });
});

describe('the writer', () => {
  test('places attached marks where the font puts them: the two dots under a final yeh', async () => {
    const doc = await createPdf();
    const arabic = shippedFont('NotoSansArabic-Regular');
    const font = await doc.embedFont(arabic, { subset: true });
    doc.addPage().drawText('علي', { x: 100, y: 700, size: 40, font, colour: ink });
    const path = writeTempFile('marks.pdf', await doc.save());
    expect(run('qpdf', ['--check', path])).toContain('No syntax or stream encoding errors');
    // The writer alone would show every glyph from one text position on the baseline.
    const rows = [...pageContents(path)[0]!.matchAll(/1 0 0 1 ([\d.]+) ([\d.]+) Tm/g)].map((m) => Number(m[2]));
    // Noto Sans Arabic hangs them 232 units under the baseline.
    const dotsY = 700 - (232 * 40) / 1000;
    expect(rows.some((y) => Math.abs(y - dotsY) < 0.01)).toBe(true);
    expect(run('pdftotext', [path, '-']).replace(/[\u202a-\u202e\s]/g, '')).toBe('علي');
  });

  test('loads a PDF and copies its pages after its own', async () => {
    const source = await createPdf();
    const font = await source.embedBaseFont(regular);
    for (const word of ['First receipt', 'Second receipt']) source.addPage().drawText(word, { x: 54, y: 700, size: 12, font, colour: ink });
    const doc = await createPdf();
    doc.addPage([612, 792]);
    await doc.appendPagesOf(await loadPdf(await source.save()));
    expect(doc.pageCount).toBe(3);
    const path = writeTempFile('copied.pdf', await doc.save());
    expect(run('qpdf', ['--check', path])).toContain('No syntax or stream encoding errors');
    expect(run('pdftotext', ['-f', '3', '-l', '3', path, '-']).trim()).toBe('Second receipt');
  });

  test.each([
    ['a file that is no PDF', () => loadPdf(new TextEncoder().encode('hello'))],
    ['a PNG that is no image', async () => (await createPdf()).embedPng(new Uint8Array([137, 80, 78, 71, 1, 2]))],
    ['a JPEG that is no image', async () => (await createPdf()).embedJpg(new Uint8Array([1, 2, 3]))],
  ])('refuses %s', async (_, attempt) => {
    await expect(attempt()).rejects.toThrow();
  });
});
