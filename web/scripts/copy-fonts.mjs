// Copies the shipped fonts out of their npm packages into assets/fonts/, where the style sheet
// (web fonts) and the document font loader (TrueType fonts) pick them up, so that the build
// gives each one a hashed name of its own. Files are only rewritten when their bytes differ.
//
// The document fonts are embedded into PDF files, whose font embedding needs single TrueType
// fonts with glyf outlines: a CFF-flavoured font or a font collection is refused here rather
// than failing later inside a document export.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { withTabularDigits, writeWoff, writeWoff2 } from './tabular-digits.mjs';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const modules = join(web, 'node_modules');
const out = join(web, 'assets', 'fonts');

const families = ['text', 'display'];
// cyrillic-ext is copied too: the style sheet carries those faces inline as data.
const subsets = ['latin', 'latin-ext', 'cyrillic', 'cyrillic-ext', 'vietnamese'];
const weights = [400, 500, 600];
const formats = ['woff2', 'woff'];

const documentFonts = {
  'Inter-Regular.ttf': '@expo-google-fonts/inter/400Regular/Inter_400Regular.ttf',
  'Inter-SemiBold.ttf': '@expo-google-fonts/inter/600SemiBold/Inter_600SemiBold.ttf',
  'NotoSansArabic-Regular.ttf': '@expo-google-fonts/noto-sans-arabic/400Regular/NotoSansArabic_400Regular.ttf',
  'NotoSansHebrew-Regular.ttf': '@embedpdf/fonts-hebrew/fonts/NotoSansHebrew-Regular.ttf',
  'NotoSansJP-Regular.ttf': '@expo-google-fonts/noto-sans-jp/400Regular/NotoSansJP_400Regular.ttf',
  'NotoSansSC-Regular.ttf': '@expo-google-fonts/noto-sans-sc/400Regular/NotoSansSC_400Regular.ttf',
  'NotoSansKR-Regular.ttf': '@expo-google-fonts/noto-sans-kr/400Regular/NotoSansKR_400Regular.ttf',
};

/** Why the bytes are not a single TrueType font with glyf outlines, or '' when they are. */
export function trueTypeProblem(bytes) {
  if (bytes.length < 12) return 'the file is too short to be a font';
  const version = bytes.readUInt32BE(0);
  if (version === 0x74746366) return 'it is a font collection (ttcf), not a single font';
  if (version === 0x4f54544f) return 'it has CFF outlines (OTTO), not TrueType outlines';
  if (version !== 0x00010000) return `its sfnt version is 0x${version.toString(16).padStart(8, '0')}, not 0x00010000`;
  const tables = bytes.readUInt16BE(4);
  if (bytes.length < 12 + 16 * tables) return 'its table directory is cut short';
  const tags = new Set();
  for (let i = 0; i < tables; i++) tags.add(bytes.toString('latin1', 12 + 16 * i, 16 + 16 * i));
  if (!tags.has('glyf') || !tags.has('loca')) return 'it has no glyf outlines';
  if (tags.has('CFF ') || tags.has('CFF2')) return 'it carries CFF outlines';
  return '';
}

function put(name, bytes) {
  const target = join(out, name);
  if (existsSync(target) && readFileSync(target).equals(bytes)) return false;
  writeFileSync(target, bytes);
  return true;
}

function copyAll() {
  mkdirSync(out, { recursive: true });
  let written = 0;
  let count = 0;
  for (const family of families) {
    for (const subset of subsets) {
      for (const weight of weights) {
        const stem = `wix-madefor-${family}-${subset}-${weight}-normal`;
        const source = (format) => readFileSync(join(modules, '@fontsource', `wix-madefor-${family}`, 'files', `${stem}.${format}`));
        // The digits live in the Latin subset; it gets its tabular figures here.
        const tabular = subset === 'latin' ? withTabularDigits(source('woff')) : null;
        for (const format of formats) {
          const bytes = !tabular ? source(format) : format === 'woff2' ? writeWoff2(tabular) : writeWoff(tabular);
          if (put(`${stem}.${format}`, bytes)) written++;
          count++;
        }
      }
    }
  }
  for (const [name, from] of Object.entries(documentFonts)) {
    const bytes = readFileSync(join(modules, from));
    const problem = trueTypeProblem(bytes);
    if (problem) throw new Error(`${from} cannot be a document font: ${problem}.`);
    if (put(name, bytes)) written++;
    count++;
  }
  console.log(`fonts: ${count} files in assets/fonts (${written} updated)`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  try {
    copyAll();
  } catch (err) {
    console.error(err instanceof Error ? err.message : err);
    process.exit(1);
  }
}
