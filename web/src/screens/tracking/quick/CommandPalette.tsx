// The command palette: one search box over every page, offering time to book
// from the typed words, the fixed actions and pages, and the clients,
// projects, invoices and estimates that the words find.

import { Fragment } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { useData, usePlatform } from '../../../app/context';
import { listClients, listProjects } from '../../../clients';
import { listEstimates, listInvoices } from '../../../invoicing';
import { Icon } from '../../../kit/icons';
import { isTab } from '../../../kit/overlays';
import { getModules } from '../../../lib/settings';
import type { Platform } from '../../../platform/types';
import { buildPaletteList, runPaletteLine, type PaletteData, type PaletteLine } from './palette';

async function loadPaletteData(p: Platform): Promise<PaletteData> {
  return {
    projects: await listProjects(p.db, { archived: false }),
    clients: await listClients(p.db),
    invoices: await listInvoices(p.db, p.clock.today()),
    estimates: await listEstimates(p.db),
    modules: await getModules(p.db),
  };
}

export function CommandPalette({ onClose }: { onClose: () => void }) {
  const platform = usePlatform();
  const field = useRef<HTMLInputElement>(null);
  const { data } = useData(loadPaletteData);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const today = platform.clock.today();
  const { lines, hint } = useMemo(() => buildPaletteList(query, data, today, platform.clock.now()), [query, data, today, platform]);
  const at = Math.min(selected, lines.length - 1);
  const current = lines[at];

  // Before the first paint, so that nothing typed right after opening goes elsewhere.
  useLayoutEffect(() => {
    const before = document.activeElement;
    field.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);

  useEffect(() => {
    if (current) document.getElementById(`cmd-${current.key}`)?.scrollIntoView({ block: 'nearest' });
  }, [current?.key]);

  const choose = (line: PaletteLine) => {
    onClose();
    void runPaletteLine(line);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      onClose();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setSelected(Math.min(at + 1, lines.length - 1));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setSelected(Math.max(at - 1, 0));
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (current) choose(current);
    } else if (isTab(e)) {
      // The input is the box's one stop; the page behind stays out of reach.
      e.preventDefault();
    }
  };

  return (
    <div
      class="scrim cmd-scrim"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div class="cmd" role="dialog" aria-modal="true" aria-label="Search or jump to">
        <div class="cmd-input">
          <Icon name="search" />
          <input
            ref={field}
            type="text"
            placeholder="Search, jump to, or type: 1 hour yesterday on a project"
            aria-label="Search or jump to"
            role="combobox"
            aria-expanded="true"
            aria-controls="cmd-list"
            aria-autocomplete="list"
            aria-activedescendant={current ? `cmd-${current.key}` : undefined}
            autocomplete="off"
            spellcheck={false}
            value={query}
            onInput={(e) => {
              setQuery(e.currentTarget.value);
              setSelected(0);
            }}
            onKeyDown={onKeyDown}
          />
          <span class="kbd">Esc</span>
        </div>
        <div class="cmd-list" id="cmd-list" role="listbox" aria-label="Results">
          {lines.map((line, i) => (
            <Fragment key={line.key}>
              {(i === 0 || lines[i - 1]!.group !== line.group) && (
                <div class="cmd-group" aria-hidden="true">
                  {line.group}
                </div>
              )}
              <div
                id={`cmd-${line.key}`}
                class={i === at ? 'cmd-item on' : 'cmd-item'}
                role="option"
                aria-selected={i === at}
                onMouseMove={() => {
                  if (i !== at) setSelected(i);
                }}
                onClick={() => choose(line)}
              >
                <span class="cmd-icon">
                  <Icon name={line.icon} />
                </span>
                <span class="cmd-label">{line.label}</span>
                {line.sub !== undefined && <span class="cmd-sub">{line.sub}</span>}
              </div>
            </Fragment>
          ))}
        </div>
        {lines.length === 0 && (
          <div class="cmd-none">
            Nothing matches "{query.trim()}". Try a client, project or invoice number.
          </div>
        )}
        {hint && (
          <div class="cmd-hint">
            <Icon name="clock" />
            <span>To track time, add a project: for example 1:30 northwind design homepage</span>
          </div>
        )}
        <div class="cmd-foot">
          <span>
            <span class="kbd">↑</span> <span class="kbd">↓</span> to move
          </span>
          <span>
            <span class="kbd">Enter</span> to open
          </span>
          <span>
            Type <b>1.5 hours yesterday on a project</b> to track time
          </span>
        </div>
      </div>
    </div>
  );
}
