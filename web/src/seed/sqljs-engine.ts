// The in-page SQLite engine, loaded once: the browser platform's database, and
// on the desktop the reader of backup files the page compares before a restore.
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import wasmUrl from 'sql.js/dist/sql-wasm.wasm?url';

let engineLoading: Promise<SqlJsStatic> | undefined;

export function loadSqlJs(): Promise<SqlJsStatic> {
  // The build names the compiled module; the engine's own guess at a file name would miss it.
  engineLoading ??= initSqlJs({ locateFile: () => wasmUrl });
  engineLoading.catch(() => {
    engineLoading = undefined;
  });
  return engineLoading;
}
