// The parts the list pages share: the figures across the top, the tab row
// with its counts, the bar of actions on the ticked rows, the table with its
// empty line, and the dialog around a form that saves with its own button.

import type { ComponentChildren, JSX } from 'preact';
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Button } from './components';
import { Dialog, DialogForm } from './overlays';
import { VirtualRows, type VirtualRowsProps } from './virtual-rows';

/**
 * A list page while its data loads: the heading alone. Called as a function, not drawn as a
 * component, so the page's loaded drawing keeps the same heading element and the focus on it.
 */
export function loadingPage(title: string): JSX.Element {
  return (
    <div class="page">
      <div class="page-head">
        <h1>{title}</h1>
      </div>
    </div>
  );
}

export interface FigureItem {
  label: string;
  value: string;
  danger?: boolean;
}

export function FigureStrip({ figures }: { figures: readonly FigureItem[] }) {
  return (
    <div class="summary-row">
      {figures.map((figure) => (
        <div class="card stat" key={figure.label}>
          <small>{figure.label}</small>
          <b class={figure.danger ? 'danger' : undefined}>{figure.value}</b>
        </div>
      ))}
    </div>
  );
}

export interface TabItem<T extends string> {
  key: T;
  label: string;
  /** Shown after the label in brackets. */
  count?: number;
  hidden?: boolean;
}

/** The tabs of a list; `children` follow the tabs in the row (a filter, say). */
export function TabRow<T extends string>(props: {
  tabs: readonly TabItem<T>[];
  value: T;
  onChange: (tab: T) => void;
  class?: string;
  children?: ComponentChildren;
}) {
  const cls = props.class ? `tabs ${props.class}` : 'tabs';
  const tabs = props.tabs
    .filter((tab) => !tab.hidden)
    .map((tab) => {
      const on = tab.key === props.value;
      return (
        <button key={tab.key} type="button" role="tab" aria-selected={on} class={on ? 'tab on' : 'tab'} onClick={() => props.onChange(tab.key)}>
          {/* The count stands in a text of its own: split there, the words are shaped as they always were. */}
          {tab.count === undefined ? (
            tab.label
          ) : (
            <>
              {`${tab.label} (`}
              {tab.count}
              {')'}
            </>
          )}
        </button>
      );
    });
  // A tab list holds only tabs: controls beside the tabs (a filter) stand outside it.
  if (props.children === undefined || props.children === null || props.children === false) {
    return (
      <div class={cls} role="tablist">
        {tabs}
      </div>
    );
  }
  return (
    <div class={cls}>
      <div class="tab-list" role="tablist">
        {tabs}
      </div>
      {props.children}
    </div>
  );
}

/** The actions on the ticked rows; "Clear" unticks them. `apart` puts "Clear" at the far end. */
export function BulkBar(props: { count: number; label?: string; apart?: boolean; onClear: () => void; children: ComponentChildren }) {
  return (
    <div class="bulk" role={props.label ? 'toolbar' : undefined} aria-label={props.label}>
      <span>{props.count} selected</span>
      {props.children}
      {props.apart && <span class="grow" />}
      <button type="button" class="link" onClick={props.onClear}>
        Clear
      </button>
    </div>
  );
}

export interface Column {
  label?: ComponentChildren;
  class?: string;
  style?: JSX.CSSProperties;
}

/**
 * A box that may scroll, for its ref: while it scrolls it is a stop of the keyboard named
 * `name`, so the arrow keys scroll it; while all of it shows it is no stop at all.
 */
export function useScrollStop<T extends HTMLElement>(name: string) {
  const box = useRef<T>(null);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const mark = () => {
      // Any overflow either way, as the engine counts a box that scrolls.
      if (el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight) {
        el.tabIndex = 0;
        el.setAttribute('role', 'region');
        el.setAttribute('aria-label', name);
      } else {
        el.removeAttribute('tabindex');
        el.removeAttribute('role');
        el.removeAttribute('aria-label');
      }
    };
    mark();
    // The table inside is laid out again for the new width after the box is, so both are watched.
    const watch = new ResizeObserver(mark);
    watch.observe(el);
    if (el.firstElementChild) watch.observe(el.firstElementChild);
    return () => watch.disconnect();
  }, [name]);
  return box;
}

/** The rows of a list that grows with the years: drawn by what is in view. */
export type ListRows<T> = Pick<VirtualRowsProps<T>, 'rows' | 'rowKey' | 'row' | 'keep' | 'count' | 'onNeed'>;

/**
 * A list's table in its card; `empty`, when given, is the one line shown instead of rows. The rows
 * come either as `children`, drawn whole, or as `list`, drawn by what is in view.
 */
export function ListTable<T = never>(props: {
  class?: string;
  /** What the keyboard stop of a table wider than its card is called. */
  name?: string;
  columns: readonly (string | Column)[];
  empty?: ComponentChildren;
  list?: ListRows<T>;
  children?: ComponentChildren;
}) {
  const box = useScrollStop<HTMLDivElement>(props.name ?? 'List');
  const { list } = props;
  const drawn = list !== undefined && props.empty === undefined;
  return (
    <div class="card table-wrap" ref={box}>
      <table class={props.class ? `tbl ${props.class}` : 'tbl'} aria-rowcount={drawn ? Math.max(list.rows.length, list.count ?? 0) + 1 : undefined}>
        <thead>
          <tr aria-rowindex={drawn ? 1 : undefined}>
            {props.columns.map((column, i) => {
              const { label, class: cls, style } = typeof column === 'string' ? { label: column } : column;
              return (
                <th key={i} class={cls} style={style}>
                  {/* A column of row buttons shows no head, yet a screen reader names it. */}
                  {label ?? <span class="sr-only">Actions</span>}
                </th>
              );
            })}
          </tr>
        </thead>
        {drawn ? (
          <VirtualRows {...list} columns={props.columns.length} />
        ) : (
          <tbody>
            {props.empty !== undefined ? (
              <tr>
                <td class="empty" colSpan={props.columns.length}>
                  {props.empty}
                </td>
              </tr>
            ) : (
              props.children
            )}
          </tbody>
        )}
      </table>
    </div>
  );
}

/** What inside a row acts on its own, so that a click or key on it does not open the row too. */
const ownControls = 'button, a, [role="menu"]';

function onOwnControl(e: Event): boolean {
  const row = e.currentTarget as Element;
  const hit = (e.target as Element | null)?.closest?.(ownControls);
  return hit != null && hit !== row && row.contains(hit);
}

/**
 * A table row that opens its record when clicked anywhere but on its own buttons, links and menus.
 * With `keys` the row is itself a stop of the keyboard that Enter opens; without, the row is a
 * larger target for the pointer only, and a RowLink inside is its one way in from the keyboard, so
 * Tab never stops on it unnamed. Other attributes (a list's row place among them) go on the row.
 */
export function ClickRow({
  onOpen,
  keys,
  class: extra,
  ...rest
}: Omit<JSX.HTMLAttributes<HTMLTableRowElement>, 'onClick' | 'onKeyDown' | 'tabIndex'> & { onOpen: () => void; keys?: boolean }) {
  return (
    <tr
      {...rest}
      class={extra ? `click ${extra}` : 'click'}
      tabIndex={keys ? 0 : undefined}
      onClick={(e) => {
        if (!onOwnControl(e)) onOpen();
      }}
      onKeyDown={
        keys
          ? (e) => {
              if (e.key === 'Enter' && !onOwnControl(e)) onOpen();
            }
          : undefined
      }
    />
  );
}

/** The link that opens a row's record; the row's own click does not run as well. */
export function RowLink({ onOpen, children }: { onOpen: () => void; children: ComponentChildren }) {
  return (
    <a
      class="link"
      href="#"
      onClick={(e) => {
        e.preventDefault();
        e.stopPropagation();
        onOpen();
      }}
    >
      {children}
    </a>
  );
}

/** A dialog around one form: "Cancel" and the form's submit button below it, `before` ahead of them. */
export interface FormDialogProps {
  title: string;
  formId: string;
  submit: string;
  onSubmit: () => void;
  onClose: () => void;
  saving?: boolean;
  wide?: boolean;
  before?: ComponentChildren;
  form?: { class?: string; style?: JSX.CSSProperties; noValidate?: boolean };
  children: ComponentChildren;
}

export function FormDialog(props: FormDialogProps) {
  return (
    <Dialog
      title={props.title}
      wide={props.wide}
      onClose={props.onClose}
      footer={
        <>
          {props.before}
          <Button onClick={props.onClose}>Cancel</Button>
          <Button variant="primary" type="submit" form={props.formId} disabled={props.saving}>
            {props.submit}
          </Button>
        </>
      }
    >
      <DialogForm
        id={props.formId}
        class={props.form?.class}
        style={props.form?.style}
        noValidate={props.form?.noValidate}
        onSubmit={(e) => {
          e.preventDefault();
          props.onSubmit();
        }}
      >
        {props.children}
      </DialogForm>
    </Dialog>
  );
}
