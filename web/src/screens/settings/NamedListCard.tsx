// A list of named things with an add row and archiving, for tasks and
// expense categories.

import { useState } from 'preact/hooks';
import { Button, IconButton } from '../../kit/components';

export interface NamedItem {
  id: number;
  label: string;
  sub?: string;
}

export interface NamedListExtra {
  label: string;
  placeholder: string;
  width?: number;
}

export interface NamedListCardProps {
  title: string;
  items: readonly NamedItem[];
  archived?: readonly NamedItem[];
  /** Answers undefined when the add failed, so the typed texts stay. */
  onAdd: (name: string, extras: string[]) => Promise<unknown>;
  onArchive: (id: number) => void;
  onUnarchive?: (id: number) => void;
  extras?: readonly NamedListExtra[];
}

function ExtraBox({ extra, value, onInput }: { extra: NamedListExtra; value: string; onInput: (text: string) => void }) {
  return <input style={{ maxWidth: `${extra.width ?? 170}px` }} aria-label={extra.label} placeholder={extra.placeholder} value={value} onInput={(e) => onInput(e.currentTarget.value)} />;
}

export function NamedListCard({ title, items, archived = [], onAdd, onArchive, onUnarchive, extras = [] }: NamedListCardProps) {
  const [name, setName] = useState('');
  const [extraTexts, setExtraTexts] = useState<string[]>(() => extras.map(() => ''));
  const [open, setOpen] = useState(false);
  const lower = title.toLowerCase();

  const submit = async (e: Event) => {
    e.preventDefault();
    if (name.trim() === '') return;
    const added = await onAdd(name, extraTexts);
    if (added !== undefined) {
      setName('');
      setExtraTexts(extras.map(() => ''));
    }
  };

  return (
    <div class="card pref col">
      <div class="txt">
        <b>{title}</b>
      </div>
      <div class="named-list">
        {items.map((item) => (
          <div class="row" key={item.id}>
            <span class="grow">
              {item.label} {item.sub && <span class="muted">{item.sub}</span>}
            </span>
            <IconButton icon="archive" label={`Archive ${item.label}`} onClick={() => onArchive(item.id)} />
          </div>
        ))}
      </div>
      {archived.length > 0 && onUnarchive && (
        <>
          <button type="button" class="link" aria-expanded={open} onClick={() => setOpen(!open)}>
            {open ? 'Hide' : 'Show'} archived {lower} ({archived.length})
          </button>
          {open && (
            <div class="named-list">
              {archived.map((item) => (
                <div class="row muted" key={item.id}>
                  <span class="grow">
                    {item.label} {item.sub && <span>{item.sub}</span>}
                  </span>
                  <IconButton icon="sync" label={`Unarchive ${item.label}`} onClick={() => onUnarchive(item.id)} />
                </div>
              ))}
            </div>
          )}
        </>
      )}
      <form class="row" onSubmit={(e) => void submit(e)}>
        <input class="grow" aria-label={`New ${lower}`} placeholder="Add one" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        {extras.map((extra, i) => (
          <ExtraBox
            key={extra.label}
            extra={extra}
            value={extraTexts[i] ?? ''}
            onInput={(text) => setExtraTexts((before) => before.map((t, j) => (j === i ? text : t)))}
          />
        ))}
        <Button size="sm" type="submit">
          Add
        </Button>
      </form>
    </div>
  );
}
