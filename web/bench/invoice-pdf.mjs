// Invoice PDFs: time and size of a 40-line Latin invoice against the same
// layout drawn with the writer's standard Helvetica (nothing embedded, the
// floor for this layout; goal at most 2x), and of a 100-line invoice with
// names in five scripts, with each font's share of the file.
//
//   cd web && node bench/invoice-pdf.mjs
//
// The page's modules are loaded through Vite, as the tests load them.

import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const server = await createServer({
  root: web,
  configFile: false,
  logLevel: 'error',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, ws: false },
});

try {
  const load = (path) => server.ssrLoadModule(path);
  const layout = await load('/src/invoicing/documents/layout.ts');
  const { createPdf } = await load('/src/invoicing/documents/pdf.ts');
  const { makeDocumentFonts, extraFontsForText } = await load('/src/invoicing/documents/text.ts');
  const { shippedFont, sampleInvoice, sampleBusiness, run } = await load('/src/invoicing/documents/testing.ts');

  const fonts = { regular: shippedFont('Inter-Regular'), semibold: shippedFont('Inter-SemiBold'), extra: [] };
  const fallbackFiles = {
    NotoSansArabic: 'NotoSansArabic-Regular',
    NotoSansHebrew: 'NotoSansHebrew-Regular',
    NotoSansJP: 'NotoSansJP-Regular',
    NotoSansSC: 'NotoSansSC-Regular',
    NotoSansKR: 'NotoSansKR-Regular',
  };

  const latinLines = Array.from({ length: 40 }, (_, i) => ({
    description: `Website · Design sprint ${i + 1}\nHomepage layout, navigation and footer`,
    quantity: 1.5 + (i % 4) * 0.25,
    unitCents: 12_500,
  }));
  const latin = {
    kind: 'invoice',
    doc: sampleInvoice(
      { subject: 'Website redesign, March', purchaseOrder: 'PO-2291', notes: 'Thank you for your business!', paymentLink: 'https://pay.example.com/inv-0001', tax1Name: 'Sales tax', tax1Rate: 8.25 },
      latinLines,
    ),
    business: sampleBusiness,
    fonts,
  };

  const names = ['شركة النور', 'חברת אור לעיצוב', 'ウェブサイト制作 東京都', '网站设计 北京', '서울 디자인 스튜디오'];
  const scriptLines = Array.from({ length: 100 }, (_, i) => ({
    description: `${names[i % names.length]} · Design ${i + 1}\nReview with ${names[(i + 2) % names.length]}`,
    quantity: 2,
    unitCents: 9_000,
  }));
  const scriptsDoc = sampleInvoice({ clientName: 'محمد علي', clientAddress: 'שדרות רוטשילד 1\n東京都渋谷区\n서울특별시' }, scriptLines);
  const scripts = { kind: 'invoice', doc: scriptsDoc, business: sampleBusiness, fonts };
  scripts.fonts = {
    ...fonts,
    extra: extraFontsForText(layout.documentCharacters(scripts)).map((name) => shippedFont(fallbackFiles[name])),
  };

  async function helveticaFloor(input) {
    const doc = await createPdf();
    const base = { regular: await doc.embedStandardFont('Helvetica'), semibold: await doc.embedStandardFont('Helvetica-Bold') };
    return layout.layOutDocument(doc, await makeDocumentFonts(doc, base, [], ''), input);
  }

  async function measure(work, runs) {
    const times = [];
    let bytes;
    let first;
    for (let i = 0; i < runs + 2; i++) {
      const start = performance.now();
      bytes = await work();
      first ??= performance.now() - start;
      // The first two runs warm up the engine's compiled code.
      if (i >= 2) times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    return { ms: times[Math.floor(times.length / 2)], bytes, first };
  }

  const kb = (n) => `${(n / 1024).toFixed(1)} KiB`;
  const embedded = await measure(() => layout.renderDocumentPdf(latin), 15);
  const floor = await measure(() => helveticaFloor(latin), 15);
  console.log(
    `40-line Latin invoice, median of 15: ${embedded.ms.toFixed(1)} ms, ${kb(embedded.bytes.length)}; ` +
      `Helvetica floor ${floor.ms.toFixed(1)} ms, ${kb(floor.bytes.length)}; ` +
      `ratio ${(embedded.ms / floor.ms).toFixed(2)} (goal at most 2)`,
  );
  // The fonts are parsed once per run of the page; the first document pays for it.
  console.log(`  first render of the run, fonts parsed: ${embedded.first.toFixed(1)} ms (Helvetica ${floor.first.toFixed(1)} ms)`);

  const many = await measure(() => layout.renderDocumentPdf(scripts), 5);
  const folder = mkdtempSync(join(tmpdir(), 'tolvar-bench-'));
  const path = join(folder, 'scripts.pdf');
  writeFileSync(path, many.bytes);
  const pages = /^Pages:\s+(\d+)/m.exec(run('pdfinfo', [path]))?.[1];
  console.log(`100-line invoice in five scripts, median of 5: ${many.ms.toFixed(1)} ms (first ${many.first.toFixed(1)} ms), ${kb(many.bytes.length)}, ${pages} pages`);
  let fontBytes = 0;
  for (const share of fontShares(path, run)) {
    fontBytes += share.bytes;
    console.log(
      `  ${share.name.padEnd(30)} ${kb(share.bytes).padStart(10)} ${((100 * share.bytes) / many.bytes.length).toFixed(1).padStart(5)} %` +
        `  (program ${kb(share.program)}, ToUnicode map ${kb(share.toUnicode)}; widths ${kb(share.widths)} before compression)`,
    );
  }
  const rest = many.bytes.length - fontBytes;
  console.log(`  ${'everything else'.padEnd(30)} ${kb(rest).padStart(10)} ${((100 * rest) / many.bytes.length).toFixed(1).padStart(5)} %  (pages, widths, other objects)`);
} finally {
  await server.close();
}

/**
 * Each Type0 font's streams as stored (compressed): its program and ToUnicode
 * map. Its widths array sits in a compressed object stream with other
 * objects, so only its length before compression is told.
 */
function fontShares(path, run) {
  const json = JSON.parse(run('qpdf', ['--json=2', '--json-stream-data=none', path]));
  const objects = json.qpdf[1];
  const get = (ref) => objects[`obj:${ref}`];
  const dictOf = (ref) => get(ref)?.value ?? get(ref)?.stream?.dict ?? {};
  const streamLength = (ref) => {
    const length = get(ref)?.stream?.dict?.['/Length'];
    return typeof length === 'number' ? length : Number(dictOf(length));
  };
  const shares = [];
  for (const [key, object] of Object.entries(objects)) {
    const value = object.value;
    if (!key.startsWith('obj:') || value?.['/Subtype'] !== '/Type0') continue;
    const descendant = dictOf(value['/DescendantFonts'][0] ?? dictOf(value['/DescendantFonts'])[0]);
    const widths = JSON.stringify(typeof descendant['/W'] === 'string' ? dictOf(descendant['/W']) : descendant['/W']).length;
    const program = streamLength(dictOf(descendant['/FontDescriptor'])['/FontFile2']);
    const toUnicode = streamLength(value['/ToUnicode']);
    shares.push({ name: value['/BaseFont'].slice(1), program, toUnicode, widths, bytes: program + toUnicode });
  }
  return shares.sort((a, b) => b.bytes - a.bytes);
}
