import { describe, expect, it } from 'vitest';
import { isOwnCopy, type StoredCopy } from './stored-files';

const data = '/home/sam/Documents/Tolvar';
const invoice1: StoredCopy = { kind: 'attachment', invoiceId: 1 };
const receipt: StoredCopy = { kind: 'receipt' };

describe('isOwnCopy', () => {
  it.each<[string, string | null, StoredCopy, boolean]>([
    ['an attachment of the invoice', `${data}/Attachments/1/3-plan.pdf`, invoice1, true],
    ['another invoice’s folder', `${data}/Attachments/2/3-plan.pdf`, invoice1, false],
    ['a folder whose name only starts with the id', `${data}/Attachments/1x/3-plan.pdf`, invoice1, false],
    ['a copy fetched by sync', `${data}/Attachments/Synced/9-plan.pdf`, invoice1, true],
    ['the invoice’s folder itself', `${data}/Attachments/1`, invoice1, false],
    ['a ".." climbing out', `${data}/Attachments/1/../../Backups/db.sqlite`, invoice1, false],
    ['a "." part', `${data}/Attachments/1/./3-plan.pdf`, invoice1, false],
    ['empty', '', invoice1, false],
    ['none', null, invoice1, false],
    ['outside the data folder', '/etc/passwd', invoice1, false],
    ['a relative path', 'Documents/Tolvar/Attachments/1/a.pdf', invoice1, false],
    ['a backup in the data folder', `${data}/Backups/tolvar-2026-03-01.db`, invoice1, false],
    ['other letter case', `${data}/attachments/1/3-plan.pdf`, invoice1, false],
    ['a receipt', `${data}/Receipts/2026/7-scan.pdf`, receipt, true],
    ['a receipt fetched by sync', `${data}/Receipts/Synced/7-scan.pdf`, receipt, true],
    ['an attachment is no receipt', `${data}/Attachments/1/3-plan.pdf`, receipt, false],
    ['a receipt climbing out', `${data}/Receipts/../tolvar.db`, receipt, false],
    ['a sibling folder named alike', `${data}/Receipts-old/7-scan.pdf`, receipt, false],
  ])('%s', (_, path, copy, want) => {
    expect(isOwnCopy(data, path, copy)).toBe(want);
  });
});
