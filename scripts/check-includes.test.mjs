// The include check on small trees seeded with each fault it must catch, and on one that keeps
// every rule.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkIncludes, readIncludes } from './check-includes.mjs';

const tree = (files) => new Map(Object.entries(files));

// A tree that keeps every rule: each floor includes its own and those below it.
const good = {
  'base/result.h': '#pragma once\n#include <string>\n',
  'os/folders.h': '#include "base/result.h"\n',
  'os/folders_linux.cpp': '#include "os/folders.h"\n',
  'core/db.h': '#include "os/folders.h"\n',
  'core/db.cpp': '#include "core/db.h"\n',
  'core/app.h': '#include "core/db.h"\n',
  'commands/files.h': '#include "core/app.h"\n',
  'commands/files.cpp': '#include "commands/files.h"\n#include "base/result.h"\n',
  'shell/window.h': '#include "commands/files.h"\n',
  'main.cpp': '#include "shell/window.h"\n',
};

test('a tree within the order passes', () => {
  assert.deepEqual(checkIncludes(tree(good)).problems, []);
});

const seeded = [
  {
    fault: 'os reaching up into the shell',
    files: { 'os/folders_linux.cpp': '#include "os/folders.h"\n#include "shell/window.h"\n' },
    problem: 'src/os/folders_linux.cpp includes "shell/window.h": os/ stands below shell/ and may include only base/, os/',
  },
  {
    fault: 'core including a command',
    files: { 'core/app.h': '#include "core/db.h"\n#include "commands/files.h"\n' },
    problem: 'src/core/app.h includes "commands/files.h": core/ stands below commands/ and may include only base/, os/, core/',
  },
  {
    fault: 'a command including the program entry',
    files: { 'commands/files.cpp': '#include "commands/files.h"\n  #  include "main.cpp"\n' },
    problem: 'src/commands/files.cpp includes "main.cpp": commands/ stands below src/ and may include only base/, os/, core/, commands/',
  },
  {
    fault: 'two files of one floor including each other through a source',
    files: { 'core/db.cpp': '#include "core/db.h"\n#include "core/app.h"\n' },
    problem: 'the files src/core/app, src/core/db include each other in a circle',
  },
  {
    fault: 'an os header and the source of another including each other',
    files: {
      'os/folders_linux.cpp': '#include "os/folders.h"\n#include "os/error.h"\n',
      'os/error.h': '#include "os/folders.h"\n',
    },
    problem: 'the files src/os/error, src/os/folders include each other in a circle',
  },
  {
    fault: 'a folder that is no floor',
    files: { 'util/strings.h': '#include "base/result.h"\n' },
    problem: 'src/util/strings.h: the folder util/ is no floor of the host (base/, os/, core/, commands/, shell/, src/)',
  },
  {
    fault: 'an include that names no file of src/',
    files: { 'core/db.cpp': '#include "core/db.h"\n#include "db.h"\n' },
    problem: 'src/core/db.cpp includes "db.h", which names no file of src/ (includes are written from src/)',
  },
];

for (const c of seeded) {
  test(`fails on ${c.fault}`, () => {
    const { problems } = checkIncludes(tree({ ...good, ...c.files }));
    assert.ok(problems.includes(c.problem), `${c.fault}: ${JSON.stringify(problems)}`);
  });
}

test('a circle of folders is named as one', () => {
  // Folders circle only through an include against the order; both faults are told.
  const { problems, figures } = checkIncludes(tree({ ...good, 'os/folders.h': '#include "core/db.h"\n' }));
  assert.ok(problems.includes('the folders core/, os/ include each other in a circle'), JSON.stringify(problems));
  assert.equal(figures.againstOrder, 1);
  assert.equal(figures.roomCircles, 1);
});

test('reads quoted includes only, with spaces after the hash', () => {
  assert.deepEqual(readIncludes('#include <gtk/gtk.h>\n# include "a/b.h"\n// #include "c.h" said in a comment\n'), ['a/b.h']);
});
