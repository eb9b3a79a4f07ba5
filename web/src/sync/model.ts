// The sync data model: what travels between computers.

/** The travelling value of a file: the blob id of its sealed copy and the file's own name. */
export interface FileRef {
  file: string;
  name: string;
}

/** One operation of a change file; the keys are the file format's own. */
export interface SyncOp {
  /** The record's uid. */
  u: string;
  /** The table name, "settings" and "harvest_deleted" included. */
  t: string;
  /** Field -> value in travelling form; empty for a pure deletion. */
  d: Record<string, unknown>;
  /** Stamps of the fields of `d`: "*" for every field without its own key. */
  ts: Record<string, string>;
  /** A deletion stamp. */
  del?: string;
  /** Invoices and estimates: [content stamp, sent stamp] of the sender's state before this change. */
  s?: [string, string];
  /** The stamp `invoice_id` had in the sender's state before this change. */
  b?: string;
}
