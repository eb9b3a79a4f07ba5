import { describe, expect, test } from 'vitest';
import { extraFontsForText, pdfSafeText, splitTextRuns, wrapText, type FallbackFont } from './text';

describe('extraFontsForText', () => {
  test.each([
    ['Acme Ltd · Website design', []],
    ['Emoji 😀 alone', []],
    ['شركة النور', ['NotoSansArabic']],
    ['שלום', ['NotoSansHebrew']],
    ['ウェブ制作', ['NotoSansJP', 'NotoSansSC']],
    ['halfwidth ｶﾀｶﾅ', ['NotoSansJP', 'NotoSansSC']],
    ['网站设计', ['NotoSansSC', 'NotoSansJP']],
    ['「」 punctuation only', ['NotoSansSC', 'NotoSansJP']],
    ['fullwidth ＡＢＣ', ['NotoSansSC', 'NotoSansJP']],
    ['서울 디자인', ['NotoSansKR']],
    ['서울 東京 カ שלום شركة', ['NotoSansArabic', 'NotoSansHebrew', 'NotoSansJP', 'NotoSansSC', 'NotoSansKR']],
  ])('%s', (text, names) => {
    expect(extraFontsForText(text)).toEqual(names);
  });
});

describe('splitTextRuns', () => {
  const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
  const base = new Set(range(0x20, 0x7e));
  const arabic: FallbackFont<string> = { font: 'ar', coverage: new Set([...range(0x600, 0x6ff), ...range(0x30, 0x39)]) };
  const hebrew: FallbackFont<string> = { font: 'he', coverage: new Set(range(0x590, 0x5ff)) };
  const japanese: FallbackFont<string> = { font: 'ja', coverage: new Set([0x6771, 0x4eac, 0x30ab]) };
  const chinese: FallbackFont<string> = { font: 'sc', coverage: new Set([0x6771, 0x4eac, 0x7f51]) };
  const extras = [arabic, hebrew, japanese, chinese];
  const runs = (text: string) => splitTextRuns(text, 'base', base, extras).map((run) => [run.text, run.font, run.rtl]);

  test.each([
    ['Latin words, white space alone in runs', 'Invoice  42', [['Invoice', 'base', false], [' ', 'base', false], [' ', 'base', false], ['42', 'base', false]]],
    ['two Arabic words: the second to the left of the first', 'محمد علي', [['علي', 'ar', true], [' ', 'base', false], ['محمد', 'ar', true]]],
    [
      'Hebrew word, number, Latin word: number and Latin to the left, in reading order',
      'שלום 123 abc',
      [['123', 'base', false], [' ', 'base', false], ['abc', 'base', false], [' ', 'base', false], ['שלום', 'he', true]],
    ],
    [
      'an Arabic name inside English text',
      'Acme محمد علي Ltd',
      [['Acme', 'base', false], [' ', 'base', false], ['علي', 'ar', true], [' ', 'base', false], ['محمد', 'ar', true], [' ', 'base', false], ['Ltd', 'base', false]],
    ],
    [
      'two Hebrew words apart in English text keep their spaces in place',
      'a שלום b דוד',
      [['a', 'base', false], [' ', 'base', false], ['שלום', 'he', true], [' ', 'base', false], ['b', 'base', false], [' ', 'base', false], ['דוד', 'he', true]],
    ],
    [
      'two Latin words apart in Hebrew text keep their spaces in place',
      'שלום abc דוד xyz',
      [['xyz', 'base', false], [' ', 'base', false], ['דוד', 'he', true], [' ', 'base', false], ['abc', 'base', false], [' ', 'base', false], ['שלום', 'he', true]],
    ],
    ['a character no font has stays with the base font, whole', 'a😀b', [['a😀b', 'base', false]]],
    ['the first fallback that has a character wins', '東京 网', [['東京', 'ja', false], [' ', 'base', false], ['网', 'sc', false]]],
    ['a font change starts a new run', 'Order東京', [['Order', 'base', false], ['東京', 'ja', false]]],
  ])('%s', (_, text, expected) => {
    expect(runs(text)).toEqual(expected);
  });
});

describe('pdfSafeText', () => {
  // Latin letters and Arabic.
  const fonts = { has: (cp: number) => cp <= 0x7e || (cp >= 0x600 && cp <= 0x6ff) };
  test.each([
    ['a tab disappears', 'a\tb', 'ab'],
    ['line feeds stay, carriage returns go', 'one\r\ntwo\nthree', 'one\ntwo\nthree'],
    ['a double space becomes one', 'a  b \t c', 'a b c'],
    ['three emoji give one "?"', 'x😀😀😀y', 'x?y'],
    ['emoji apart stay apart', '😀 😀', '? ?'],
    ['question marks of the text merge too', 'Why??', 'Why?'],
    ['other control characters go', 'a\u0000\u001fb', 'ab'],
    ['covered scripts stay', 'شركة Acme', 'شركة Acme'],
    ['an uncovered letter is replaced', 'Ωmega', '?mega'],
  ])('%s', (_, text, expected) => {
    expect(pdfSafeText(fonts, text)).toBe(expected);
  });
});

describe('wrapText', () => {
  // Every character is as wide as the size.
  const measure = (text: string, size: number) => Array.from(text).length * size;
  test.each([
    ['an empty text gives one empty line', '', 10, ['']],
    ['a text that fits stays whole', 'short', 10, ['short']],
    ['words move to the next line when the line is full', 'hello world again', 11, ['hello world', 'again']],
    ['line feeds start lines, empty ones too', 'a\n\nb', 10, ['a', '', 'b']],
    ['a word wider than the width is broken, each piece as long as fits', 'go abcdefghijklmnopqrstuvwxy', 10, ['go', 'abcdefghij', 'klmnopqrst', 'uvwxy']],
    ['the rest of a broken word takes the next word when it fits', 'abcdefghijkl mn', 10, ['abcdefghij', 'kl mn']],
    ['a character wider than the width stands alone', 'abc', 0.5, ['a', 'b', 'c']],
    ['cuts fall between code points', '😀😀😀', 2, ['😀😀', '😀']],
  ])('%s', (_, text, width, lines) => {
    expect(wrapText(measure, 1, text, width)).toEqual(lines);
  });

  test('the size scales the measure', () => {
    expect(wrapText(measure, 2, 'ab cd', 8)).toEqual(['ab', 'cd']);
  });
});
