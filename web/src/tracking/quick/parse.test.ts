import { describe, expect, it } from 'vitest';
import { foldText, nameWords, parseQuickEntry, prefixMatchCount, type QuickProject } from './parse';

// Task names start with none of the words the lines use; Admin comes first
// but is not billable, so the default task is Design.
const tasks = [
  { taskId: 1, name: 'Admin', billable: false },
  { taskId: 2, name: 'Design', billable: true },
];
const acme: QuickProject = { id: 1, name: 'Acme', clientName: 'Orbit Labs', archived: false, tasks };
const website: QuickProject = { id: 2, name: 'Website', clientName: 'Northwind', archived: false, tasks };
const cafe: QuickProject = { id: 3, name: 'Café Müller', clientName: 'Straße GmbH', archived: false, tasks };
const open = [acme, website, cafe];

const monday = '2026-03-16';
const wednesday = '2026-03-18';

type Expected = [project: string, task: string, seconds: number | null, notes: string, day: string | null];

const cases: [line: string, today: string | undefined, expected: Expected[]][] = [
  ['   ', monday, []],
  ['2h', monday, []],
  ['2 acme', monday, [['Acme', 'Design', 7200, '', monday]]],
  ['acme 2', monday, [['Acme', 'Design', null, '2', monday]]],
  ['acme website 2h', monday, [['Acme', 'Design', 7200, 'website', monday]]],
  ['acme 2h website', monday, [['Acme', 'Design', null, '2h website', monday]]],
  ['1 hour 30 minutes acme', monday, [['Acme', 'Design', 5400, '', monday]]],
  ['90 min acme', monday, [['Acme', 'Design', 5400, '', monday]]],
  ['1,5 hours acme', monday, [['Acme', 'Design', 5400, '', monday]]],
  ['0:00 acme', monday, [['Acme', 'Design', null, '', monday]]],
  ['25 hours acme', monday, []],
  ['northwind website', monday, [['Website', 'Design', null, '', monday]]],
  ['website northwind', monday, [['Website', 'Design', null, 'northwind', monday]]],
  ['last monday acme', monday, [['Acme', 'Design', null, '', '2026-03-09']]],
  ['monday acme', monday, [['Acme', 'Design', null, '', monday]]],
  ['on monday acme', monday, [['Acme', 'Design', null, '', monday]]],
  ['friday acme', wednesday, [['Acme', 'Design', null, '', '2026-03-13']]],
  ['mon acme', monday, []],
  ['3 days ago acme', monday, [['Acme', 'Design', null, '', '2026-03-13']]],
  ['366 days ago acme', monday, [['Acme', 'Design', null, '', '2025-03-15']]],
  ['367 days ago acme', monday, []],
  ['acme 1000 days ago', monday, [['Acme', 'Design', null, '1000 days ago', monday]]],
  ['Yesterday, acme', monday, [['Acme', 'Design', null, '', '2026-03-15']]],
  ['YESTERDAY acme', monday, [['Acme', 'Design', null, '', '2026-03-15']]],
  ['yesterday acme', undefined, []],
  ['acme', undefined, [['Acme', 'Design', null, '', null]]],
  ['cafe', monday, [['Café Müller', 'Design', null, '', monday]]],
  ['müller', monday, [['Café Müller', 'Design', null, '', monday]]],
  ['muller', monday, [['Café Müller', 'Design', null, '', monday]]],
  ['strasse', monday, [['Café Müller', 'Design', null, '', monday]]],
  [
    '2 hours meeting',
    monday,
    [
      ['Acme', 'Design', 7200, 'meeting', monday],
      ['Website', 'Design', 7200, 'meeting', monday],
      ['Café Müller', 'Design', 7200, 'meeting', monday],
    ],
  ],
  ['2h meeting', monday, []],
  [
    'yesterday 2 hours',
    monday,
    [
      ['Acme', 'Design', null, '2h', '2026-03-15'],
      ['Website', 'Design', null, '2h', '2026-03-15'],
      ['Café Müller', 'Design', null, '2h', '2026-03-15'],
    ],
  ],
  ['acme half an hour meeting', monday, [['Acme', 'Design', null, '30m meeting', monday]]],
  ['half an hour acme', monday, [['Acme', 'Design', 1800, '', monday]]],
  ['quarter of an hour acme', monday, [['Acme', 'Design', 900, '', monday]]],
  ['an hour acme', monday, [['Acme', 'Design', 3600, '', monday]]],
  ['2h on acme for review', monday, [['Acme', 'Design', 7200, 'review', monday]]],
  // A stop word with punctuation is a word like any other.
  ['2h on, acme', monday, []],
  ['acme admin fixing the header', monday, [['Acme', 'Admin', null, 'fixing the header', monday]]],
  ['acme for admin. Fixing it', monday, [['Acme', 'Admin', null, 'Fixing it', monday]]],
];

function shown(line: string, today: string | undefined, projects = open) {
  return parseQuickEntry(line, projects, 4, today).map((s): Expected => [
    s.project.name,
    s.taskName,
    s.seconds,
    s.notes,
    s.spentDate ?? null,
  ]);
}

describe('parseQuickEntry', () => {
  it.each(cases)('%j on %s', (line, today, expected) => {
    expect(shown(line, today)).toEqual(expected);
  });

  it('answers ids that belong together, and no day at all without today', () => {
    const [s] = parseQuickEntry('acme admin', open);
    expect(s).toMatchObject({ projectId: 1, taskId: 1, project: acme });
    expect(s).not.toHaveProperty('spentDate');
  });

  it('never suggests archived projects or projects without tasks', () => {
    const archived = { ...acme, archived: true };
    const bare = { ...website, tasks: [] };
    expect(shown('acme', monday, [archived, bare, cafe])).toEqual([]);
    expect(shown('2 hours meeting', monday, [archived, bare, cafe])).toEqual([['Café Müller', 'Design', 7200, 'meeting', monday]]);
  });

  it('keeps equal best scores in list order, at most the limit', () => {
    const five = [1, 2, 3, 4, 5].map((id) => ({ ...acme, id, name: `Site ${id}` }));
    expect(parseQuickEntry('site', five, 4, monday).map((s) => s.projectId)).toEqual([1, 2, 3, 4]);
    expect(parseQuickEntry('site 3', five, 4, monday).map((s) => s.projectId)).toEqual([3]);
    expect(parseQuickEntry('site', five, 2, monday).map((s) => s.projectId)).toEqual([1, 2]);
  });

  it('picks the first of equally matching tasks and keeps the default when none matches better', () => {
    const twins = { ...acme, tasks: [{ taskId: 7, name: 'Review code', billable: true }, { taskId: 8, name: 'Review docs', billable: true }] };
    expect(parseQuickEntry('acme review', [twins], 4, monday)[0]).toMatchObject({ taskId: 7, notes: '' });
    expect(parseQuickEntry('acme review docs', [twins], 4, monday)[0]).toMatchObject({ taskId: 8, notes: '' });
    const noneBillable = { ...acme, tasks: [{ taskId: 9, name: 'Zeta', billable: false }, { taskId: 10, name: 'Omega', billable: false }] };
    expect(parseQuickEntry('acme', [noneBillable], 4, monday)[0]).toMatchObject({ taskId: 9 });
  });
});

describe('name matching', () => {
  it('counts leading query words matched in order by the start of later name words', () => {
    expect(prefixMatchCount(['acme', 'web', 'fix'], 'Acme Corporate Website')).toBe(2);
    expect(prefixMatchCount(['web', 'acme'], 'Acme Corporate Website')).toBe(1);
    expect(prefixMatchCount(['fix', 'acme'], 'Acme Corporate Website')).toBe(0);
    expect(prefixMatchCount(['acme,', 'corp.'], 'Acme Corporate Website')).toBe(2);
    expect(prefixMatchCount(['--', 'acme'], 'Acme')).toBe(0);
  });

  it('folds case, ß and accents, and splits names in any script', () => {
    expect(foldText('Straße')).toBe('strasse');
    expect(foldText('Café')).toBe('cafe');
    expect(foldText('ＡＢＣ')).toBe('abc');
    expect(nameWords('Café Müller — Straße/GmbH')).toEqual(['cafe', 'muller', 'strasse', 'gmbh']);
    expect(nameWords('東京 office 2')).toEqual(['東京', 'office', '2']);
  });
});
