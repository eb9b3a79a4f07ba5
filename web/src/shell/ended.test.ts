import { describe, expect, it } from 'vitest';
import { endedNotice } from './ended';

describe('the page after one whose web process ended', () => {
  it.each([
    ['', null],
    ['?route=timesheet', null],
    ['?ended=crashed', 'The part of Tolvar that draws this window stopped working, so it was opened again.'],
    ['?ended=memory', 'The part of Tolvar that draws this window ran out of memory, so it was opened again.'],
    // A reason this page does not know yet is still told, in the plain words.
    ['?ended=other', 'The part of Tolvar that draws this window stopped working, so it was opened again.'],
  ])('%j', (search, opening) => {
    const notice = endedNotice(search);
    if (opening === null) return expect(notice).toBeNull();
    expect(notice).toBe(`${opening} Everything you saved is kept; text typed and not yet saved may be lost.`);
  });
});
