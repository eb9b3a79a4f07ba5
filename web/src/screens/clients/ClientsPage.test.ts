import { describe, expect, it } from 'vitest';
import { archiveQuestion } from './ClientsPage';

describe('archiveQuestion', () => {
  it.each([
    [1, 'Acme has 1 active project. Archiving the client archives it too and stops any timer on it. Nothing is deleted.'],
    [3, 'Acme has 3 active projects. Archiving the client archives them too and stops any timer on them. Nothing is deleted.'],
  ])('words the body for %i project(s)', (projectCount, body) => {
    expect(archiveQuestion({ name: 'Acme', projectCount })).toEqual({
      title: 'Archive Acme?',
      body,
      confirm: 'Archive client and projects',
      cancel: 'Cancel',
    });
  });
});
