// Statements on sql.js, the in-page SQLite of the browser platform and of the page's tests.
import type { Database } from 'sql.js';
import type { RawAll, RawRun, Row, SqlParam } from '../platform/types';

// sql.js binds integers beyond 32 bits as doubles; the desktop binds 64-bit
// integers, so such values go in as BigInt to be stored as integers there too.
function bindable(params: readonly SqlParam[]): (string | number | bigint | null)[] {
  return params.map((p) =>
    typeof p === 'number' && Number.isSafeInteger(p) && (p > 0x7fffffff || p < -0x80000000) ? BigInt(p) : p,
  );
}

/** The raw statement functions over an engine: one statement per call, parameters by position. */
export function rawFunctions(engine: Database): { rawRun: RawRun; rawAll: RawAll } {
  const rawRun: RawRun = async (sql, params) => {
    engine.run(sql, bindable(params) as never);
    const changes = engine.getRowsModified();
    const idRow = engine.exec('select last_insert_rowid() as id')[0]?.values[0];
    return { changes, lastId: Number(idRow?.[0] ?? 0) };
  };
  const rawAll: RawAll = async (sql, params) => {
    const statement = engine.prepare(sql);
    try {
      statement.bind(bindable(params) as never);
      const rows: Row[] = [];
      while (statement.step()) rows.push(statement.getAsObject() as Row);
      return rows;
    } finally {
      statement.free();
    }
  };
  return { rawRun, rawAll };
}
