import { afterEach, describe, expect, it } from 'vitest';
import { setTimeDisplay } from '../../../lib/durations';
import { defaultModules } from '../../../lib/settings';
import { buildPaletteList, describeQuickEntry, matchesWords, type PaletteData } from './palette';
import type { QuickEntrySuggestion } from '../../../tracking/quick/parse';

const tasks = [{ taskId: 2, name: 'Design', billable: true }];
const acme = { id: 1, name: 'Acme', clientName: 'Orbit Labs', archived: false, tasks };
const today = '2026-03-16';
const now = 1_773_655_200_000;

function data(over: Partial<PaletteData> = {}): PaletteData {
  return {
    projects: [acme, { id: 5, name: 'Bare', clientName: 'Orbit Labs', archived: false, tasks: [] }],
    clients: [
      { id: 1, name: 'Orbit Labs', archived: false, projectCount: 1 },
      { id: 2, name: 'Old Orbit', archived: true, projectCount: 0 },
    ],
    invoices: [
      { id: 12, number: '12', clientName: 'Orbit Labs', subject: 'March work' },
      { id: 13, number: '0013', clientName: 'Northwind', subject: '' },
    ],
    estimates: [{ id: 3, number: 'EST-3', clientName: 'Orbit Labs', subject: 'Redesign' }],
    modules: defaultModules,
    ...over,
  };
}

const labels = (query: string, d: PaletteData | undefined = data()) => buildPaletteList(query, d, today, now).lines.map((l) => l.label);

afterEach(() => setTimeDisplay('hmm'));

describe('the palette list', () => {
  it('shows the actions and pages for a blank query, without the switched-off modules', () => {
    const all = buildPaletteList('  ', undefined, today, now).lines;
    expect(all.map((l) => `${l.group}: ${l.label}`)).toEqual([
      'Actions: Track time', 'Actions: New invoice', 'Actions: New estimate',
      'Go to: Timesheet', 'Go to: Expenses', 'Go to: Clients', 'Go to: Projects', 'Go to: Estimates',
      'Go to: Invoices', 'Go to: Reports', 'Go to: Settings',
    ]);
    expect(all[0]!.run).toEqual({ kind: 'go', route: 'timesheet', params: { track: now } });
    const off = data({ modules: { ...defaultModules, estimates: false, expenses: false } });
    expect(labels('', off)).not.toContain('New estimate');
    expect(labels('', off)).not.toContain('Expenses');
    expect(labels('', off)).not.toContain('Estimates');
    expect(labels('est', off)).toEqual([]);
    expect(labels('est')).toEqual(['New estimate', 'Estimates', 'Estimate EST-3']);
  });

  it('offers time to book only for a leading digit or several words, once the data is there', () => {
    expect(labels('acme')).toEqual(['Acme']);
    expect(labels('1 acme')).toEqual(['Track 1:00 on Acme']);
    // With a duration the time to book comes before the search lines.
    expect(labels('1 orbit')).toEqual(['Track 1:00 on Acme', 'Invoice 12']);
    expect(buildPaletteList('1 acme', undefined, today, now).lines).toEqual([]);
    // No duration: the timer comes after the search lines.
    expect(labels('orbit acme')).toEqual(['Acme', 'Start a timer on Acme']);
    // A timer is never started on another day.
    expect(labels('yesterday acme')).toEqual([]);
    expect(labels('today acme')).toEqual(['Start a timer on Acme']);
  });

  it('shows the hint for a leading number the parser cannot use, decided before the timer filter', () => {
    const five = buildPaletteList('5', data(), today, now);
    expect(five.hint).toBe(true);
    expect(five.lines).toEqual([]);
    expect(buildPaletteList('5 acme', data(), today, now).hint).toBe(false);
    // Only a timer for yesterday: filtered out, but the parser did find it.
    const timerOnly = buildPaletteList('3 days ago acme', data(), today, now);
    expect(timerOnly).toMatchObject({ hint: false, lines: [] });
    expect(buildPaletteList('5', undefined, today, now).hint).toBe(false);
  });

  it('finds projects, clients, invoices and estimates by their words', () => {
    const found = buildPaletteList('orbit', data(), today, now).lines;
    expect(found.map((l) => [l.group, l.label, l.sub, l.run])).toEqual([
      ['Projects', 'Acme', 'Orbit Labs', { kind: 'go', route: 'project', params: { id: 1 } }],
      ['Projects', 'Bare', 'Orbit Labs', { kind: 'go', route: 'project', params: { id: 5 } }],
      ['Clients', 'Orbit Labs', '1 project', { kind: 'go', route: 'clients', params: {} }],
      ['Clients', 'Old Orbit', '0 projects', { kind: 'go', route: 'clients', params: { tab: 'archived' } }],
      ['Invoices', 'Invoice 12', 'Orbit Labs', { kind: 'go', route: 'invoice', params: { id: 12 } }],
      ['Estimates', 'Estimate EST-3', 'Orbit Labs', { kind: 'go', route: 'estimate', params: { id: 3 } }],
    ]);
    expect(labels('inv 12')).toEqual(['Invoice 12']);
    expect(labels('invoice')).toEqual(['New invoice', 'Invoices', 'Invoice 12', 'Invoice 0013']);
    expect(new Set(buildPaletteList('o', data(), today, now).lines.map((l) => l.key)).size).toBe(
      buildPaletteList('o', data(), today, now).lines.length,
    );
  });

  it('keeps at most 5 projects, 4 clients, 4 invoices and 3 estimates', () => {
    const many = data({
      projects: Array.from({ length: 7 }, (_, i) => ({ ...acme, id: i + 1, name: `Site ${i}` })),
      clients: Array.from({ length: 6 }, (_, i) => ({ id: i + 1, name: `Site client ${i}`, archived: false, projectCount: 2 })),
      invoices: Array.from({ length: 6 }, (_, i) => ({ id: i + 1, number: String(i), clientName: 'Site', subject: '' })),
      estimates: Array.from({ length: 6 }, (_, i) => ({ id: i + 1, number: String(i), clientName: 'Site', subject: '' })),
    });
    const groups = buildPaletteList('site', many, today, now).lines.map((l) => l.group);
    expect(groups.filter((g) => g === 'Projects')).toHaveLength(5);
    expect(groups.filter((g) => g === 'Clients')).toHaveLength(4);
    expect(groups.filter((g) => g === 'Invoices')).toHaveLength(4);
    expect(groups.filter((g) => g === 'Estimates')).toHaveLength(3);
  });

  it('matches every query word somewhere in the joined fields, without folding accents', () => {
    expect(matchesWords('inv 12', 'invoice 12', 'Acme', null)).toBe(true);
    expect(matchesWords('acme  12', 'invoice 12', 'Acme')).toBe(true);
    expect(matchesWords('12 acme', 'invoice 12', undefined)).toBe(false);
    expect(matchesWords('cafe', 'Café')).toBe(false);
    expect(matchesWords('ice 1', 'invoice', '12')).toBe(true);
  });
});

describe('describeQuickEntry', () => {
  const base: QuickEntrySuggestion = { projectId: 1, taskId: 2, seconds: 5400, notes: '', project: acme, taskName: 'Design' };

  it('gives the day, the duration in the user display and the details', () => {
    expect(describeQuickEntry({ ...base, spentDate: today }, today)).toEqual({ label: 'Track 1:30 on Acme', sub: 'Today · Orbit Labs · Design' });
    expect(describeQuickEntry(base, today).sub).toBe('Today · Orbit Labs · Design');
    expect(describeQuickEntry({ ...base, spentDate: '2026-03-05', notes: 'call' }, today)).toEqual({
      label: 'Track 1:30 on Acme',
      sub: 'Mar 5 · Orbit Labs · Design · call',
    });
    setTimeDisplay('decimal');
    expect(describeQuickEntry(base, today).label).toBe('Track 1.50 on Acme');
    expect(describeQuickEntry({ ...base, seconds: null, notes: 'call' }, today)).toEqual({
      label: 'Start a timer on Acme',
      sub: 'Orbit Labs · Design · call',
    });
  });
});
