// A choice from a long list found by typing: the words typed filter the list,
// arrows move through it and Enter chooses, as a select does. A select's own
// type-ahead stops at the first space, so "United States" typed into one chose
// "United Arab Emirates".

import type { JSX } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { isTab, Portal } from './overlays';

export type ComboChoice = readonly [value: string, name: string];

const fold = (text: string) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

/**
 * The choices whose name has a word starting with each typed word, names that start
 * with the whole text first ("united s" finds United States before US Outlying Islands).
 */
export function filterChoices(choices: readonly ComboChoice[], typed: string): ComboChoice[] {
  const query = fold(typed).trim();
  if (query === '') return [...choices];
  const words = query.split(/[\s,.()-]+/).filter(Boolean);
  const found = choices.filter(([, name]) => {
    const nameWords = fold(name).split(/[\s,.()&-]+/).filter(Boolean);
    return words.every((word) => nameWords.some((w) => w.startsWith(word)));
  });
  const starts = found.filter(([, name]) => fold(name).startsWith(query));
  return [...starts, ...found.filter((c) => !starts.includes(c))];
}

export interface ComboBoxProps {
  value: string;
  choices: readonly ComboChoice[];
  onChange: (value: string) => void;
  label: string;
  /** The name of the value "" when it is a choice ("Same as your business"). */
  emptyName?: string;
  placeholder?: string;
}

let nextId = 0;
/** How long the keys pause before the choice they found is said. */
const sayAfterMs = 400;

export function ComboBox({ value, choices, onChange, label, emptyName, placeholder }: ComboBoxProps) {
  const [id] = useState(() => `combo-${++nextId}`);
  const all: readonly ComboChoice[] = emptyName === undefined ? choices : [['', emptyName], ...choices];
  const nameOf = (v: string) => all.find(([c]) => c === v)?.[1] ?? '';
  const [text, setText] = useState(() => nameOf(value));
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState(false);
  const [active, setActive] = useState(0);
  const [place, setPlace] = useState<JSX.CSSProperties>({});
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);

  const shown = typed ? filterChoices(all, text) : [...all];
  // An option's id follows its choice, not its place in the filtered list, so the active option
  // changes for a screen reader whenever typing changes what stands first.
  const optionId = (choice: ComboChoice) => `${id}-o${all.indexOf(choice)}`;
  const none = open && typed && shown.length === 0;

  useEffect(() => {
    if (!open) setText(nameOf(value));
  }, [value, open]);

  const openList = (at: number) => {
    const r = input.current?.getBoundingClientRect();
    if (r) {
      const below = window.innerHeight - r.bottom;
      const base = { left: `${r.left}px`, width: `${r.width}px` };
      setPlace(below < 220 && r.top > below ? { ...base, bottom: `${window.innerHeight - r.top + 4}px`, maxHeight: `${Math.min(260, r.top - 12)}px` } : { ...base, top: `${r.bottom + 4}px`, maxHeight: `${Math.min(260, below - 12)}px` });
    }
    setOpen(true);
    setActive(at);
  };

  const close = () => {
    setOpen(false);
    setTyped(false);
    setText(nameOf(value));
  };

  const choose = (choice: ComboChoice | undefined) => {
    if (!choice) return;
    setOpen(false);
    setTyped(false);
    setText(choice[1]);
    if (choice[0] !== value) onChange(choice[0]);
  };

  // The active option stays in sight as the arrows move through a long list.
  useEffect(() => {
    if (!open) return;
    list.current?.querySelector('.active')?.scrollIntoView({ block: 'nearest' });
  }, [open, active, text]);

  useEffect(() => {
    if (!open) return;
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node && list.current?.contains(e.target))) close();
    };
    window.addEventListener('resize', close);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      window.removeEventListener('resize', close);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [open, value]);

  const onKeyDown = (e: KeyboardEvent) => {
    const at = Math.max(0, shown.findIndex(([c]) => c === value));
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (!open || e.altKey) {
        if (!open) openList(at);
        else if (e.key === 'ArrowUp') choose(shown[active]);
        return;
      }
      const n = shown.length;
      if (n > 0) setActive(e.key === 'ArrowDown' ? Math.min(n - 1, active + 1) : Math.max(0, active - 1));
    } else if (open && (e.key === 'Home' || e.key === 'End') && !typed) {
      e.preventDefault();
      setActive(e.key === 'Home' ? 0 : shown.length - 1);
    } else if (e.key === 'Enter') {
      if (!open) return;
      // Enter chooses from the open list; it sends the form only once the list is closed.
      e.preventDefault();
      choose(shown[active]);
    } else if (e.key === 'Escape') {
      if (!open) return;
      e.preventDefault();
      e.stopPropagation();
      close();
    } else if (isTab(e) && open && typed && shown.length > 0 && text.trim() !== '') {
      choose(shown[active]);
    }
  };

  const onInput = (e: JSX.TargetedEvent<HTMLInputElement>) => {
    setText(e.currentTarget.value);
    setTyped(true);
    if (!open) openList(0);
    setActive(0);
  };

  // While typing, the status below says the choice found; the active option is left unset then (and
  // unselected in the list), or the reader would say each choice twice.
  const found = none ? 'No match' : open && typed && shown[active] ? shown[active][1] : '';
  const [said, setSaid] = useState('');
  useEffect(() => {
    if (found === '') return setSaid('');
    // Once the keys pause: each letter's match said in turn kept the reader behind the typing.
    const later = setTimeout(() => setSaid(found), sayAfterMs);
    return () => clearTimeout(later);
  }, [found]);
  const activeId = open && !typed && shown[active] ? optionId(shown[active]) : undefined;
  return (
    <span class="combo">
      <input
        ref={input}
        type="text"
        role="combobox"
        autoComplete="off"
        aria-label={label}
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={`${id}-list`}
        aria-activedescendant={activeId}
        placeholder={placeholder}
        value={text}
        onInput={onInput}
        onKeyDown={onKeyDown}
        onClick={() => {
          if (open) return;
          input.current?.select();
          openList(Math.max(0, all.findIndex(([c]) => c === value)));
        }}
        onBlur={close}
      />
      {/* While typing, the choice the text found is said here: the web view's reader takes the
          active option's change only now and then while the field's own text changes. */}
      <span class="sr-only" role="status">
        {said}
      </span>
      {open && (
        <Portal>
          <ul class="combo-list" role="listbox" id={`${id}-list`} aria-label={label} style={place} ref={list}>
            {shown.length === 0 && (
              <li class="combo-none" role="presentation" aria-hidden="true">
                No match
              </li>
            )}
            {shown.map((choice, i) => (
              <li
                key={choice[0]}
                id={optionId(choice)}
                role="option"
                // Not while typing: a selection in the list is read with the list, after the status.
                aria-selected={!typed && i === active}
                class={i === active ? 'active' : undefined}
                // The focus stays in the field while the pointer chooses.
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => choose(choice)}
              >
                {choice[1]}
              </li>
            ))}
          </ul>
        </Portal>
      )}
    </span>
  );
}
