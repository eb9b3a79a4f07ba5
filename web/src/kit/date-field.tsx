// The page's one date field. The web view's own date field opens a calendar of
// the engine's on a click and that calendar swallows the digits typed next, so a
// date could not be typed at all; this field is a text box that reads the date in
// the user's date format, with a calendar of our own on its button or Alt+Down.

import type { JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { addDays, addMonths, daysInMonth, formatDateTyped, isDay, startOfWeek, typedDayShape } from '../lib/days';
import { usePlatform } from '../app/context';
import { closeOnEscape } from './components';
import { readTypedDay } from './date-typing';
import { Icon } from './icons';
import { isTab, Portal } from './overlays';

export interface DateFieldProps {
  /** "YYYY-MM-DD", or "" for no day. */
  value: string;
  /** Called with each day the text comes to name, and with "" when it is emptied. */
  onChange: (day: string) => void;
  /** The field's name when no label around it names it. */
  label?: string;
  min?: string;
  max?: string;
  disabled?: boolean;
  required?: boolean;
}

/** What the user should type, in their own format: "Type a date like 23/12/2026." */
export function dateExampleMessage(): string {
  return `Type a date like ${formatDateTyped('2026-12-23')}.`;
}

/** The field's text read as a day: "" for an empty text, else the day, or the message that says what is wrong. */
export function readDateField(text: string, min?: string, max?: string): { day: string } | { error: string } {
  if (text.trim() === '') return { day: '' };
  const day = readTypedDay(text, typedDayShape().order);
  if (day === null) return { error: dateExampleMessage() };
  if (min && day < min) return { error: `Type a date on or after ${formatDateTyped(min)}.` };
  if (max && day > max) return { error: `Type a date on or before ${formatDateTyped(max)}.` };
  return { day };
}

let nextId = 0;

export function DateField({ value, onChange, label, min, max, disabled, required }: DateFieldProps) {
  const [id] = useState(() => `datefield-${++nextId}`);
  const [text, setText] = useState(() => formatDateTyped(value));
  const [error, setError] = useState('');
  const [open, setOpen] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const shown = useRef(value);
  // A click into the field selects its whole date, so the digits typed next replace it.
  const justFocused = useRef(false);
  // The calendar button says which date it chooses, from the field's own label when it has one.
  const [fieldName, setFieldName] = useState(label ?? '');
  useLayoutEffect(() => {
    if (label) return setFieldName(label);
    const shownLabel = input.current?.closest('label.field')?.firstElementChild?.textContent?.replace(/\s*\*$/, '').trim();
    if (shownLabel) setFieldName(shownLabel);
  }, [label]);

  // A day set from outside (a preset, a reset, a From that moves its To) replaces the text before the
  // field is drawn again, unless the text already names it.
  useLayoutEffect(() => {
    if (value === shown.current) return;
    shown.current = value;
    const read = readDateField(text, min, max);
    if (!('day' in read) || read.day !== value) setText(formatDateTyped(value));
    setError('');
  }, [value]);

  const take = (day: string) => {
    shown.current = day;
    if (day !== value) onChange(day);
  };

  const onInput = (e: JSX.TargetedEvent<HTMLInputElement>) => {
    const typed = e.currentTarget.value;
    setText(typed);
    const read = readDateField(typed, min, max);
    if ('day' in read) {
      setError('');
      take(read.day);
    }
  };

  // A text that names no day says so, and the field shows again the day it keeps.
  const settle = () => {
    const read = readDateField(text, min, max);
    if ('error' in read) {
      setError(read.error);
      setText(formatDateTyped(value));
    } else {
      setText(formatDateTyped(read.day));
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.altKey && e.key === 'ArrowDown') {
      e.preventDefault();
      setOpen(true);
    } else if (e.key === 'Enter') {
      const read = readDateField(text, min, max);
      if ('error' in read) {
        // Enter would send the form with the old day: stay and say what to type.
        e.preventDefault();
        setError(read.error);
      }
    }
  };

  const choose = (day: string) => {
    setOpen(false);
    setText(formatDateTyped(day));
    setError('');
    take(day);
    input.current?.focus();
  };

  const close = () => {
    setOpen(false);
    input.current?.focus();
  };

  const { order, mark } = typedDayShape();
  const pattern = order.map((part) => (part === 'year' ? 'yyyy' : part === 'month' ? 'mm' : 'dd')).join(mark);
  return (
    <span class="datefield">
      <input
        ref={input}
        type="text"
        inputMode="numeric"
        autoComplete="off"
        placeholder={pattern}
        aria-label={label}
        aria-invalid={error !== '' || undefined}
        aria-describedby={error ? `${id}-err` : undefined}
        value={text}
        disabled={disabled}
        required={required}
        onInput={onInput}
        onBlur={settle}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          e.currentTarget.select();
          justFocused.current = true;
        }}
        onMouseUp={(e) => {
          if (justFocused.current) e.preventDefault();
          justFocused.current = false;
        }}
      />
      <button
        type="button"
        class="icon-btn"
        aria-label={fieldName ? `Pick a date for ${fieldName}` : 'Pick a date'}
        // No aria-haspopup: the web view shows any button with a pop-up as a combo box.
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        <Icon name="cal" />
      </button>
      {error && (
        <small class="err" id={`${id}-err`} role="alert">
          {error}
        </small>
      )}
      {open && input.current && (
        <MonthPopup anchor={input.current} value={isDay(value) ? value : ''} min={min} max={max} onChoose={choose} onClose={close} />
      )}
    </span>
  );
}

const weekdayNames = ['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'];
const weekdayWholeNames = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
const monthTitle = new Intl.DateTimeFormat('en-US', { month: 'long', year: 'numeric', timeZone: 'UTC' });
const dayName = new Intl.DateTimeFormat('en-US', { weekday: 'long', month: 'long', day: 'numeric', year: 'numeric', timeZone: 'UTC' });

/** The six weeks shown for the month of `day`, Monday first. */
export function monthGrid(day: string): string[] {
  const first = `${day.slice(0, 7)}-01`;
  const start = startOfWeek(first, 1);
  return Array.from({ length: 42 }, (_, i) => addDays(start, i));
}

interface MonthPopupProps {
  anchor: HTMLElement;
  value: string;
  min?: string;
  max?: string;
  onChoose: (day: string) => void;
  onClose: () => void;
}

function clamp(day: string, min?: string, max?: string): string {
  if (min && day < min) return min;
  if (max && day > max) return max;
  return day;
}

/** The month's calendar under the field: arrows move by a day or a week, Page Up/Down by a month, Enter chooses. */
function MonthPopup({ anchor, value, min, max, onChoose, onClose }: MonthPopupProps) {
  const today = usePlatform().clock.today();
  const [focus, setFocus] = useState(() => clamp(value || today, min, max));
  const box = useRef<HTMLDivElement>(null);
  const [place] = useState<JSX.CSSProperties>(() => {
    const r = anchor.getBoundingClientRect();
    const height = 320;
    const left = `${Math.max(8, Math.min(r.left, window.innerWidth - 300))}px`;
    return window.innerHeight - r.bottom < height && r.top > height ? { left, bottom: `${window.innerHeight - r.top + 4}px` } : { left, top: `${r.bottom + 4}px` };
  });

  useEffect(() => {
    box.current?.querySelector<HTMLElement>(`[data-day="${focus}"]`)?.focus();
  }, [focus]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (e.target instanceof Node && !box.current?.contains(e.target) && !anchor.parentElement?.contains(e.target)) onClose();
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, []);

  const move = (day: string) => setFocus(clamp(day, min, max));
  const onKey = (e: KeyboardEvent) => {
    const steps: Record<string, () => string> = {
      ArrowLeft: () => addDays(focus, -1),
      ArrowRight: () => addDays(focus, 1),
      ArrowUp: () => addDays(focus, -7),
      ArrowDown: () => addDays(focus, 7),
      PageUp: () => addMonths(focus, -1),
      PageDown: () => addMonths(focus, 1),
      Home: () => `${focus.slice(0, 7)}-01`,
      End: () => `${focus.slice(0, 7)}-${String(daysInMonth(Number(focus.slice(0, 4)), Number(focus.slice(5, 7)))).padStart(2, '0')}`,
    };
    const step = steps[e.key];
    if (step && (e.target as HTMLElement).dataset.day !== undefined) {
      e.preventDefault();
      move(step());
    } else if (isTab(e)) {
      // The calendar stands outside the form: Tab goes back to the field rather than out of the dialog.
      e.preventDefault();
      onClose();
    } else {
      closeOnEscape(onClose)(e);
    }
  };

  const noon = (day: string) => new Date(`${day}T12:00:00Z`);
  const month = focus.slice(0, 7);
  const days = monthGrid(focus);
  return (
    <Portal>
      <div class="calpop" role="dialog" aria-label="Choose a date" style={place} ref={box} onKeyDown={onKey}>
        <div class="calhead">
          <button type="button" class="icon-btn" aria-label="Previous month" onClick={() => move(addMonths(focus, -1))}>
            <Icon name="left" />
          </button>
          <strong aria-live="polite">{monthTitle.format(noon(`${month}-15`))}</strong>
          <button type="button" class="icon-btn" aria-label="Next month" onClick={() => move(addMonths(focus, 1))}>
            <Icon name="right" />
          </button>
        </div>
        <div class="calgrid" role="grid" aria-label={monthTitle.format(noon(`${month}-15`))}>
          <div role="row" class="calrow">
            {weekdayNames.map((name, i) => (
              <span key={name} role="columnheader" aria-label={weekdayWholeNames[i]}>
                {name}
              </span>
            ))}
          </div>
          {[0, 1, 2, 3, 4, 5].map((week) => (
            <div role="row" class="calrow" key={week}>
              {days.slice(week * 7, week * 7 + 7).map((day) => {
                const out = (min !== undefined && min !== '' && day < min) || (max !== undefined && max !== '' && day > max);
                let cls = 'calday';
                if (day.slice(0, 7) !== month) cls += ' other';
                if (day === today) cls += ' today';
                return (
                  <button
                    key={day}
                    type="button"
                    role="gridcell"
                    class={cls}
                    data-day={day}
                    tabIndex={day === focus ? 0 : -1}
                    aria-selected={day === value}
                    aria-label={dayName.format(noon(day))}
                    disabled={out}
                    onClick={() => onChoose(day)}
                  >
                    {Number(day.slice(8))}
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      </div>
    </Portal>
  );
}
