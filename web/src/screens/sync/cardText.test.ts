import { describe, expect, it } from 'vitest';
import { currentRoute, syncStatusIdle, type SyncStatus } from '../../app/context';
import { blockFileTail, clockTime, confirmFileTail, describeLocalData, lastFourMatch, openSyncNote, recoveryFileText, statusLine } from './cardText';
import { syncProblemMessages } from '../../sync/problems';
import type { LocalDataCounts } from '../../sync/setup';

const none: LocalDataCounts = { clients: 0, projects: 0, entries: 0, expenses: 0, invoices: 0 };

describe('the words for the data on this PC', () => {
  it.each<[Partial<LocalDataCounts>, string]>([
    [{}, ''],
    [{ clients: 1 }, '1 client'],
    [{ invoices: 2 }, '2 invoices'],
    [{ clients: 1, invoices: 2 }, '1 client and 2 invoices'],
    [{ clients: 3, projects: 1, entries: 1204 }, '3 clients, 1 project and 1,204 time records'],
    [{ entries: 1, expenses: 1 }, '1 time record and 1 expense'],
    [{ clients: 2, projects: 2, entries: 2, expenses: 2, invoices: 1 }, '2 clients, 2 projects, 2 time records, 2 expenses and 1 invoice'],
    [{ expenses: 1_000_000 }, '1,000,000 expenses'],
  ])('%o is "%s"', (counts, phrase) => {
    expect(describeLocalData({ ...none, ...counts })).toBe(phrase);
  });
});

describe('opening what a sync note is about', () => {
  it.each<[string, { tbl: string | null; rowId: number | null; invoiceId: number | null }, string, Record<string, unknown>]>([
    ['an invoice', { tbl: 'invoices', rowId: 4, invoiceId: 4 }, 'invoice', { id: 4 }],
    ['an attachment of an invoice', { tbl: 'invoice_attachments', rowId: 9, invoiceId: 4 }, 'invoice', { id: 4 }],
    ['an invoice that is gone', { tbl: 'invoices', rowId: 4, invoiceId: null }, 'invoices', {}],
    ['an estimate', { tbl: 'estimates', rowId: 7, invoiceId: null }, 'estimate', { id: 7 }],
    ['estimates without a row', { tbl: 'estimates', rowId: null, invoiceId: null }, 'estimates', {}],
    ['an expense', { tbl: 'expenses', rowId: 3, invoiceId: null }, 'expenses', {}],
    ['a client', { tbl: 'clients', rowId: 2, invoiceId: null }, 'clients', {}],
    ['a project', { tbl: 'projects', rowId: 5, invoiceId: null }, 'project', { id: 5 }],
    ['projects without a row', { tbl: 'projects', rowId: null, invoiceId: null }, 'projects', {}],
    ['time', { tbl: 'time_entries', rowId: 8, invoiceId: null }, 'timesheet', {}],
    ['the logo', { tbl: null, rowId: null, invoiceId: null }, 'settings', { section: 'business' }],
    ['a setting', { tbl: 'settings', rowId: 2, invoiceId: null }, 'settings', { section: 'business' }],
  ])('%s', async (_name, note, route, params) => {
    currentRoute.value = { name: 'timesheet', params: {} };
    await openSyncNote(note);
    expect(currentRoute.value).toEqual({ name: route, params });
  });
});

describe('the recovery key to keep', () => {
  const key = 'ABCD-EFGH-JKMN-PQRS-TVWX-YZ01-1WPR';

  it.each<[string, boolean]>([
    ['1WPR', true],
    [' 1wpr ', true],
    ['1wPr\t', true],
    ['LWPR', false],
    ['IWPR', false],
    ['1WP', false],
    ['-1WPR', false],
    ['1 WPR', false],
  ])('"%s" matching the end is %s', (typed, ok) => {
    expect(lastFourMatch(key, typed)).toBe(ok);
  });

  it('writes every line of the file with CR LF, the last one too', () => {
    expect(recoveryFileText(key, confirmFileTail)).toBe(
      `Tolvar recovery key\r\n\r\n${key}\r\n\r\nYou need this key to connect another PC to your Tolvar sync folder.\r\n` +
        'Anyone who has it and can open that folder can read your data.\r\n',
    );
    expect(recoveryFileText(key, blockFileTail).split('\r\n')).toEqual([
      'Tolvar recovery key',
      '',
      key,
      '',
      'You need this key to open your Tolvar data on another PC, or if this PC is lost.',
      'Anyone who has it and can open your synced files can read your data.',
      '',
    ]);
  });
});

describe('the status line', () => {
  const at = new Date(2026, 11, 16, 14, 5).getTime();
  const on: SyncStatus = { ...syncStatusIdle, on: true };
  it.each<[string, Partial<SyncStatus>, string, boolean]>([
    ['a problem first', { problem: 'folder', text: syncProblemMessages.folder, late: true, lastAt: at }, syncProblemMessages.folder, true],
    ['late', { late: true, filesMissing: 2, lastAt: at }, "Some changes from another PC haven't arrived. Check that the cloud app on both PCs has finished syncing.", true],
    ['one file on the way', { filesMissing: 1, lastAt: at }, 'Up to date, except one file that is still on the way.', false],
    ['files on the way', { filesMissing: 3 }, 'Up to date, except 3 files that are still on the way.', false],
    ['synced', { lastAt: at }, 'Up to date. Last synced at 2:05 PM.', false],
    ['not yet', {}, 'Syncing…', false],
  ])('%s', (_name, status, text, warn) => {
    expect(statusLine({ ...on, ...status }, 'en-US')).toEqual({ text, warn });
  });
});

it('a locale the page cannot read gives the time in the page\'s own', () => {
  const at = new Date(2026, 11, 16, 14, 5).getTime();
  for (const locale of ['C', 'POSIX', 'en_US.UTF-8']) expect(clockTime(at, locale), locale).toBe(clockTime(at, ''));
});
