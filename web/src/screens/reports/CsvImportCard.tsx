// The settings card that brings time or expenses in from a spreadsheet's CSV
// file: it shows what would come in, imports it, and undoes the last import.

import { useRef, useState } from 'preact/hooks';
import { ask, failureText, runAction, showToast, useData, usePlatform } from '../../app/context';
import { Button, FormField, Segmented, Switch } from '../../kit/components';
import { Dialog } from '../../kit/overlays';
import { formatDate } from '../../lib/days';
import { formatDuration } from '../../lib/durations';
import {
  type CsvImportKind,
  type CsvImportPreview,
  decodeCsvBytes,
  guessCsvKind,
  importCsv,
  listCsvImports,
  previewCsvImport,
  undoCsvImport,
} from '../../reports';

interface PendingImport {
  kind: CsvImportKind;
  text: string;
  name: string;
  preview: CsvImportPreview;
  skip: boolean;
  /** Not chosen yet (undefined), everyone (null) or one person's name. */
  person?: string | null;
}

const kinds: readonly (readonly [CsvImportKind, string])[] = [
  ['time', 'Time'],
  ['expenses', 'Expenses'],
];

export function rowsWord(kind: CsvImportKind, n: number): string {
  if (kind === 'time') return n === 1 ? 'time entry' : 'time entries';
  return n === 1 ? 'expense' : 'expenses';
}

/** The body of the toast after an import; empty parts are left out. */
export function importedText(existing: number, skipped: number): string {
  const parts: string[] = [];
  if (existing > 0) parts.push(`${existing} already in Tolvar were left out.`);
  if (skipped > 0) parts.push(`${skipped} rows could not be read and were skipped.`);
  parts.push('You can undo this import in Settings.');
  return parts.join(' ');
}

function lastSegment(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function CsvImportCard() {
  const platform = usePlatform();
  const { data: imports } = useData((p) => listCsvImports(p.db));
  const last = imports?.find((i) => !i.undone);
  const [pending, setPending] = useState<PendingImport | null>(null);
  const picking = useRef(false);

  const pick = async () => {
    if (picking.current) return;
    picking.current = true;
    try {
      const path = await platform.pickFile({ title: 'Choose a CSV file of time or expenses', extensions: ['csv', 'txt'] });
      if (!path) return;
      const text = decodeCsvBytes(await platform.files.readBytes(path));
      const kind = guessCsvKind(text);
      const preview = await previewCsvImport(platform.db, kind, text, { person: null, skipExisting: true });
      setPending({ kind, text, name: lastSegment(path), preview, skip: true });
    } catch (failure) {
      showToast('That file could not be read', { kind: 'error', body: failureText(failure) });
    } finally {
      picking.current = false;
    }
  };

  const undo = async () => {
    if (!last) return;
    const yes = await ask({
      title: `Undo the import of ${last.fileName}?`,
      body: 'The time or expenses it added are removed, unless they were invoiced or edited since. Clients and projects it made are removed if nothing else uses them.',
      confirm: 'Undo import',
      danger: true,
    });
    if (yes !== true) return;
    const result = await runAction((p) => undoCsvImport(p.db, p.clock, last.id));
    if (!result) return;
    showToast(
      `Removed ${result.removed} rows`,
      result.kept > 0 ? { body: `${result.kept} were kept because they were invoiced or edited.` } : {},
    );
  };

  return (
    <div class="card pref row" id="csv-import">
      <div class="txt grow">
        <b>Import time or expenses from a spreadsheet</b>
        <p class="muted">
          {'A CSV file, like Harvest\'s "Export all time" or "Export all expenses". You see what will come in first, and each import can be undone.'}
          {last && ` Last: ${last.fileName}, ${last.rows} rows.`}
        </p>
      </div>
      {last && (
        <Button size="sm" onClick={() => void undo()}>
          Undo last import
        </Button>
      )}
      <Button size="sm" icon="upload" onClick={() => void pick()}>
        Import CSV…
      </Button>
      {pending && <CsvImportDialog pending={pending} onChange={setPending} onClose={() => setPending(null)} />}
    </div>
  );
}

function CsvImportDialog({
  pending,
  onChange,
  onClose,
}: {
  pending: PendingImport;
  onChange: (next: PendingImport) => void;
  onClose: () => void;
}) {
  const platform = usePlatform();
  const [busy, setBusy] = useState(false);
  const { kind, preview, skip, person } = pending;
  const choosePerson = preview.people.length > 1;
  const noun = kind === 'time' ? 'time' : 'expenses';

  const change = async (patch: Partial<Pick<PendingImport, 'kind' | 'skip' | 'person'>>) => {
    const next = { ...pending, ...patch };
    if (patch.kind !== undefined && patch.kind !== pending.kind) delete next.person;
    try {
      const fresh = await previewCsvImport(platform.db, next.kind, next.text, {
        person: next.person ?? null,
        skipExisting: next.skip,
      });
      onChange({ ...next, preview: fresh });
    } catch (failure) {
      showToast(failureText(failure), { kind: 'error' });
    }
  };

  const run = async () => {
    setBusy(true);
    const result = await runAction((p) =>
      importCsv(p.db, p.clock, kind, pending.text, pending.name, { person: person ?? null, skipExisting: skip }),
    );
    setBusy(false);
    if (!result) return;
    onClose();
    showToast(`Imported ${result.added} ${rowsWord(kind, result.added)}`, {
      body: importedText(result.existing, result.skipped),
    });
  };

  const personValue = person === undefined ? 'none' : person === null ? 'all' : `p:${person}`;
  const onPerson = (value: string) => {
    if (value === 'none') return;
    void change({ person: value === 'all' ? null : value.slice(2) });
  };
  const lists: [string, string[]][] = [
    ['New clients:', preview.newClients],
    ['New projects:', preview.newProjects],
    ['New tasks:', preview.newTasks],
    ['New categories:', preview.newCategories],
  ];
  const disabled = busy || preview.toAdd === 0 || (choosePerson && person === undefined);

  return (
    <Dialog
      title={`Import ${pending.name}`}
      wide
      onClose={onClose}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={disabled} onClick={() => void run()}>
            {busy ? 'Importing…' : `Import ${preview.toAdd} ${rowsWord(kind, preview.toAdd)}`}
          </Button>
        </>
      }
    >
      <div class="field">
        <span>This file has</span>
        <Segmented label="Kind of file" value={kind} options={kinds} onChange={(k) => void change({ kind: k })} />
      </div>
      {choosePerson && (
        <FormField
          label={kind === 'time' ? 'Whose time?' : 'Whose expenses?'}
          hint={`This file has ${noun} from ${preview.people.length} people. Tolvar tracks one person, so choose whose to bring in.`}
        >
          <select aria-label="Whose rows to import" value={personValue} onChange={(e) => onPerson(e.currentTarget.value)}>
            <option value="none">Choose a person…</option>
            {preview.people.map((p) => (
              <option key={p.name} value={`p:${p.name}`}>
                {`${p.name} (${kind === 'time' ? formatDuration(p.seconds) : p.rows === 1 ? '1 expense' : `${p.rows} expenses`})`}
              </option>
            ))}
            <option value="all">{kind === 'time' ? 'Everyone, as my own time' : 'Everyone, as my own expenses'}</option>
          </select>
        </FormField>
      )}
      <p>
        {preview.from !== null && preview.to !== null
          ? `${preview.rows} rows, from ${formatDate(preview.from)} to ${formatDate(preview.to)}.`
          : `${preview.rows} rows.`}
      </p>
      {(preview.existing > 0 || !skip) && (
        <div class="card pref row">
          <div class="txt grow">
            <b>{skip ? `${preview.existing} of them are already in Tolvar` : 'Rows already in Tolvar are added again'}</b>
            <p class="muted">
              {skip
                ? 'Same day, project, length and notes. They are skipped, so nothing is counted twice.'
                : 'Turn this on to skip rows with the same day, project, length and notes.'}
            </p>
          </div>
          <Switch label="Skip rows already in Tolvar" on={skip} onChange={(on) => void change({ skip: on })} />
        </div>
      )}
      {preview.invoiced > 0 && (
        <p class="muted">
          {`${preview.invoiced} of the rows to add were already invoiced in Harvest. They come in marked as billed, so they won't show as ready to bill.`}
        </p>
      )}
      {lists
        .filter(([, names]) => names.length > 0)
        .map(([lead, names]) => (
          <p key={lead}>
            <b>{lead}</b> {names.join(', ')}
          </p>
        ))}
      {preview.problems.length > 0 && (
        <div class="banner warn" role="status">
          <div>
            <b>These rows will be skipped:</b>
            {preview.problems.slice(0, 8).map((text, i) => (
              <div key={i}>{text}</div>
            ))}
            {preview.problems.length > 8 && <div>{`…and ${preview.problems.length - 8} more.`}</div>}
          </div>
        </div>
      )}
    </Dialog>
  );
}
