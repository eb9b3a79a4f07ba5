import { describe, expect, it } from 'vitest';
import { CsvWriter, csvCell, flattenRow, guardCsvFormula, toCsv } from './csv';

describe('CSV text', () => {
  it.each([
    ['no headings, no records: an empty heading line', [], [], '\uFEFF\r\n'],
    ['headings only', [], ['Day', 'Hours'], '\uFEFFDay,Hours\r\n'],
    [
      'new fields become columns in first-seen order, earlier records empty there',
      [{ a: 1 }, { b: 2, a: 3 }, { c: 'x' }],
      ['a'],
      '\uFEFFa,b,c\r\n1,,\r\n3,2,\r\n,,x\r\n',
    ],
    [
      'nested records, lists, booleans and numbers',
      [{ client: { name: 'Acme', color: null }, tags: ['a', 'b'], hours: 1.5, billable: true }],
      [],
      '\uFEFFclient.name,client.color,tags,hours,billable\r\nAcme,,"[""a"",""b""]",1.5,true\r\n',
    ],
    ['a heading that starts with "=" is guarded', [], ['=Total', 'ok'], "\uFEFF'=Total,ok\r\n"],
    [
      'a guarded cell keeps the apostrophe inside the quotes',
      [{ x: '=A1,B' }],
      [],
      '\uFEFFx\r\n"\'=A1,B"\r\n',
    ],
  ] as const)('%s', (_name, records, headings, text) => {
    expect(toCsv(records, headings)).toBe(text);
  });

  it('takes rows in several batches and can be read more than once', () => {
    const writer = new CsvWriter(['id']);
    writer.addRows([{ id: 1 }]);
    expect(writer.toString()).toBe('\uFEFFid\r\n1\r\n');
    writer.addRows([{ id: 2, note: 'n' }]);
    expect(writer.toString()).toBe('\uFEFFid,note\r\n1,\r\n2,n\r\n');
    expect(writer.toString()).toBe(writer.toString());
  });
});

describe('cell values', () => {
  it.each([
    ['whole number', 3, '3'],
    ['fraction', 0.01, '0.01'],
    ['negative', -2.25, '-2.25'],
    ['tiny number in exponent form', 1e-7, '1e-7'],
    ['a millionth stays plain', 0.000001, '0.000001'],
    ['huge number in exponent form', 1e21, '1e+21'],
    ['list of numbers without spaces', [1, 2], '[1,2]'],
    ['false', false, 'false'],
    ['null', null, ''],
    ['undefined', undefined, ''],
  ] as const)('%s', (_name, value, text) => {
    expect(flattenRow({ v: value }).get('v')).toBe(text);
  });

  it('flattens deeper records with the prefix and leaves empty records out', () => {
    const flat = flattenRow({ id: 7, client: { name: 'Acme', address: { city: 'Oslo' } }, extra: {} }, 'row.');
    expect([...flat]).toEqual([
      ['row.id', '7'],
      ['row.client.name', 'Acme'],
      ['row.client.address.city', 'Oslo'],
    ]);
  });
});

describe('formula guard and quoting', () => {
  it.each([
    ['=SUM(A1:A3)', "'=SUM(A1:A3)"],
    ['@home', "'@home"],
    ['\tx', "'\tx"],
    ['\rx', "'\rx"],
    ['+1 (555) 010-9999', '+1 (555) 010-9999'],
    ['+44 (0)20 7946-0000', '+44 (0)20 7946-0000'],
    ['+1\u00a0555', '+1\u00a0555'],
    ['+1+1', "'+1+1"],
    ['+', "'+"],
    ['-12.50', '-12.50'],
    ['-1,234.5', '-1,234.5'],
    ['-.5', '-.5'],
    ['-5%', '-5%'],
    ['-0.05', '-0.05'],
    ['-', "'-"],
    ['-%', "'-%"],
    ['-x', "'-x"],
    ['-1e-7', "'-1e-7"],
    ['- 5', "'- 5"],
    ['-5%%', "'-5%%"],
    ['\nx', '\nx'],
    ['', ''],
    ['INV-0001', 'INV-0001'],
    ['2026-12-16', '2026-12-16'],
  ])('guards %j as %j', (text, guarded) => {
    expect(guardCsvFormula(text)).toBe(guarded);
  });

  it.each([
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['a\rb', '"a\rb"'],
    ['a\nb', '"a\nb"'],
    ['\nx', '"\nx"'],
    ['a;b', 'a;b'],
    ['a\tb', 'a\tb'],
    ['  padded  ', '  padded  '],
    ['=A1,B', '"\'=A1,B"'],
  ])('cell %j is %j', (text, cell) => {
    expect(csvCell(text)).toBe(cell);
  });
});
