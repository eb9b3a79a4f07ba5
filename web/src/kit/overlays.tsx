// Overlays and focus: the portal, the one modal dialog, the more-actions menu and the hook
// that moves the focus into an inline form. Focus moves in when an overlay opens and back
// when it closes; Escape reaches only the topmost overlay; Tab stays inside the top dialog.

import { render, type ComponentChildren, type JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { ask } from '../app/context';
import { say, spokenText } from './announce';
import { Button } from './components';
import { Icon, type IconName } from './icons';

/** Puts its children into a container of its own at the end of the document body. */
export function Portal({ children }: { children?: ComponentChildren }) {
  const [box] = useState(() => document.createElement('div'));
  useLayoutEffect(() => {
    document.body.appendChild(box);
    return () => {
      render(null, box);
      box.remove();
    };
  }, [box]);
  useLayoutEffect(() => {
    render(<>{children}</>, box);
  });
  return null;
}

/**
 * The overlay that should take Escape: the last dialog, open menu or list in document order.
 * Portals are appended when they mount, so what opened last stands last.
 */
export function topmostOverlay(): Element | null {
  const all = document.querySelectorAll('[role="dialog"], [role="menu"], .combo-list');
  return all[all.length - 1] ?? null;
}

function topmostDialog(): Element | null {
  const all = document.querySelectorAll('[role="dialog"]');
  return all[all.length - 1] ?? null;
}

const firstFocus = 'input, select, textarea, button';

/** Tab, either way. The Linux web view names Shift+Tab's key "Unidentified"; its code stays "Tab". */
export const isTab = (e: KeyboardEvent) => e.key === 'Tab' || e.code === 'Tab';
const tabStops = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';
const errorMarks = '.err, [role="alert"], .bad';

export const discardQuestion = {
  title: 'Discard your changes?',
  body: 'What you typed in this window will be lost.',
  confirm: 'Discard',
  cancel: 'Keep editing',
  danger: true,
} as const;

export interface DialogProps {
  title: string;
  /** A question's text: drawn under the title and read with it when the dialog opens. */
  text?: string;
  children?: ComponentChildren;
  footer?: ComponentChildren;
  onClose: () => void;
  wide?: boolean;
  bare?: string;
}

let dialogCount = 0;

/**
 * The page's one modal window. It never removes itself: `onClose` asks its owner to unmount it.
 * Orca 43's WebKitGTK script says a dialog only as an ancestor of the focus it takes, name, role and
 * description, and stops that walk at a form: a form inside a dialog is a `DialogForm`.
 */
export function Dialog({ title, text, children, footer, onClose, wide, bare }: DialogProps) {
  const [textId] = useState(() => `dialog-text-${++dialogCount}`);
  const box = useRef<HTMLDivElement>(null);
  const closeNow = useRef(onClose);
  closeNow.current = onClose;
  const typed = useRef(false);
  // Where the focus was before the dialog drew: it goes back there on close.
  const opener = useRef(typeof document === 'undefined' ? null : document.activeElement);

  // The question is itself a dialog above this one, so it takes the next Escape or scrim click.
  const requestClose = async () => {
    if (typed.current && (await ask(discardQuestion)) !== true) return;
    closeNow.current();
  };

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const before = opener.current;
    // A field the user already reached inside the dialog keeps the focus. The first field takes it
    // at once, so that a key still on its way (the Enter that chose "Delete…" in a menu) lands in
    // the dialog, not on the button behind it.
    if (!el.contains(document.activeElement)) el.querySelector<HTMLElement>(firstFocus)?.focus();
    // Opened from inside another dialog, the focus it left has gone from the accessibility tree, and
    // Orca 43 then reads no ancestor of the new focus: the dialog's title and text are said instead.
    if (before instanceof Element && before.closest('[role="dialog"]') && before.closest('[role="dialog"]') !== el) say(text ? `${/[.?!]$/.test(title) ? title : `${title}.`} ${text}` : title);

    const onInput = () => {
      typed.current = true;
    };
    el.addEventListener('input', onInput);

    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        // A menu opened inside this dialog stands above it and takes its own Escape.
        if (topmostOverlay() !== el) return;
        e.stopImmediatePropagation();
        void requestClose();
        return;
      }
      // A Tab already taken (a renewed field focused later) is not moved again.
      if (!isTab(e) || e.defaultPrevented || topmostDialog() !== el) return;
      // Only the stops Tab really reaches: a hidden first control would let Shift+Tab out.
      const stops = tabStopsIn(el);
      if (stops.length === 0) return;
      const first = stops[0]!;
      const last = stops[stops.length - 1]!;
      const at = document.activeElement;
      // Focus outside the box (after a click on the scrim, or in a menu's pop-up) comes back in.
      if (!(at instanceof Node) || !el.contains(at)) {
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (e.shiftKey && at === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && at === last) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey, true);

    // Whatever moves the focus behind the top dialog comes back in: the web view's Shift+Tab reaches
    // the page unnamed as a key, so a focus that left from the first stop goes round to the last.
    const onFocusIn = (e: FocusEvent) => {
      if (topmostDialog() !== el || !(e.target instanceof Node) || el.contains(e.target)) return;
      if (e.target instanceof Element && e.target.closest('[role="dialog"], [role="menu"], .combo-list, .toasts')) return;
      const stops = tabStopsIn(el);
      const back = stops.length > 1 && e.relatedTarget === stops[0];
      (back ? stops[stops.length - 1] : (stops[0] ?? el.querySelector<HTMLElement>(firstFocus)))?.focus();
    };
    document.addEventListener('focusin', onFocusIn, true);

    // A validation message that shows up below the fold is brought into sight once.
    const scrolled = new Set<Element>();
    const watch = new MutationObserver(() => {
      const err = el.querySelector(errorMarks);
      if (err && !scrolled.has(err)) {
        scrolled.add(err);
        err.scrollIntoView({ behavior: 'smooth', block: 'nearest', inline: 'nearest' });
      }
    });
    watch.observe(el, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });

    return () => {
      watch.disconnect();
      el.removeEventListener('input', onInput);
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn, true);
      if (before instanceof HTMLElement || before instanceof SVGElement) before.focus();
    };
  }, []);

  const onScrimClick = (e: MouseEvent) => {
    if (e.target === e.currentTarget) void requestClose();
  };

  let cls = 'dialog';
  if (wide) cls += ' wide';
  if (bare) cls += ` ${bare}`;
  return (
    <Portal>
      <div class="scrim" onClick={onScrimClick}>
        <div class={cls} role="dialog" aria-modal="true" aria-label={title} aria-describedby={text === undefined ? undefined : textId} ref={box}>
          {bare ? (
            children
          ) : (
            <>
              <div class="dbody">
                <h2>{title}</h2>
                {text !== undefined && <p id={textId}>{text}</p>}
                {children}
              </div>
              <div class="dfoot">{footer}</div>
            </>
          )}
        </div>
      </div>
    </Portal>
  );
}

/**
 * The form of a dialog. It is no form to the accessibility tree: Orca 43 stops at a form when it
 * reads what encloses the focus, and would never reach the dialog's title.
 */
export function DialogForm(props: Omit<JSX.IntrinsicElements['form'], 'role'>) {
  return <form {...props} role="none" />;
}

export interface MenuItem {
  label: string;
  icon?: IconName;
  hidden?: boolean;
  run: () => void;
}

export type MenuEntry = MenuItem | 'sep';

export interface MenuBox {
  top: number;
  bottom: number;
  right: number;
}

/**
 * Where the pop-up stands, fixed to the window: under the trigger, or above it when there is
 * less than 240 px below and more room above; its right edge on the trigger's, 8 px from the window at least.
 */
export function menuPlacement(box: MenuBox, innerWidth: number, innerHeight: number): JSX.CSSProperties {
  const below = innerHeight - box.bottom;
  const right = `${Math.max(8, innerWidth - box.right)}px`;
  if (below < 240 && box.top > below) return { right, bottom: `${innerHeight - box.top + 4}px`, top: 'auto' };
  return { right, top: `${box.bottom + 4}px` };
}

export interface MoreMenuProps {
  label?: string;
  name?: string;
  items: readonly MenuEntry[];
}

/** The pop-up menu of further actions on rows and cards. */
export function MoreMenu({ label = 'More', name, items }: MoreMenuProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<JSX.CSSProperties>({});
  const wrap = useRef<HTMLDivElement>(null);
  const pop = useRef<HTMLDivElement>(null);

  const trigger = () => wrap.current?.querySelector<HTMLElement>('[aria-haspopup]') ?? null;

  const onTrigger = () => {
    if (!open) {
      const t = trigger();
      if (t) setPlace(menuPlacement(t.getBoundingClientRect(), window.innerWidth, window.innerHeight));
    }
    setOpen(!open);
  };

  useEffect(() => {
    if (!open) return;
    const menuItems = () => Array.from(pop.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
    menuItems()[0]?.focus();

    const inside = (target: EventTarget | null, el: HTMLElement | null) => target instanceof Node && !!el?.contains(target);
    const onDown = (e: MouseEvent) => {
      if (!inside(e.target, wrap.current) && !inside(e.target, pop.current)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        setOpen(false);
        trigger()?.focus();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const list = menuItems();
        const n = list.length;
        if (n === 0) return;
        const i = list.indexOf(document.activeElement as HTMLElement);
        const next = e.key === 'ArrowDown' ? (i + 1) % n : i < 0 ? n - 1 : (i - 1 + n) % n;
        list[next]!.focus();
      } else if (isTab(e) && inside(e.target, pop.current)) {
        setOpen(false);
      }
    };
    const close = () => setOpen(false);
    const onScroll = (e: Event) => {
      if (!inside(e.target, pop.current)) setOpen(false);
    };
    document.addEventListener('mousedown', onDown);
    document.addEventListener('keydown', onKey);
    window.addEventListener('resize', close);
    document.addEventListener('scroll', onScroll, true);
    return () => {
      document.removeEventListener('mousedown', onDown);
      document.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', close);
      document.removeEventListener('scroll', onScroll, true);
    };
  }, [open]);

  const choose = (item: MenuItem) => {
    setOpen(false);
    // The focus goes back to the menu's button before the action, so a dialog the action opens
    // gives it back there, and a row the action takes away hands it on to the next control.
    trigger()?.focus();
    item.run();
  };

  return (
    <div class="rel" ref={wrap}>
      <Button
        icon="dots"
        aria-label={name ?? (label !== '' ? label : 'More actions')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={onTrigger}
      >
        {label}
      </Button>
      {open && (
        <Portal>
          <div class="menu" role="menu" style={place} ref={pop}>
            {items.map((item, i) =>
              item === 'sep' ? (
                <hr key={i} />
              ) : item.hidden ? null : (
                <button key={i} type="button" role="menuitem" onClick={() => choose(item)}>
                  {item.icon && <Icon name={item.icon} />}
                  {item.label}
                </button>
              ),
            )}
          </div>
        </Portal>
      )}
    </div>
  );
}

/**
 * For inline forms: focuses the form's first field when it mounts and gives the focus back
 * when it goes, to the same button, or to its new copy when the list re-rendered meanwhile.
 */
export function useAutoFocus<T extends HTMLElement = HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    const before = document.activeElement;
    const text = before?.textContent?.trim() ?? '';
    const el = ref.current;
    const target = el?.querySelector<HTMLElement>('[autofocus]') ?? el?.querySelector<HTMLElement>('select, input, textarea');
    target?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) {
        before.focus();
        return;
      }
      // An empty text would match any icon button, so only a named button is looked for.
      if (text === '') return;
      setTimeout(() => {
        const again = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
        again?.focus();
      }, 0);
    };
  }, []);
  return ref;
}

/** The stops Tab reaches in `root`, in document order: shown, enabled and outside hidden parts. */
export function tabStopsIn(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(tabStops)).filter(
    (el) => !el.hasAttribute('disabled') && el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[aria-hidden="true"], [inert]'),
  );
}

/**
 * Keeps the keyboard's place on the page; returns the function that removes it. When the
 * focused control is taken away (an action replaced it, or removed its row) the focus goes to
 * what now stands in its place: the replacement, else the next control, else the landmark
 * around it. Tab from the last stop goes round to the first (and Shift+Tab back), so the focus
 * never leaves the page for the window around it. Inside a dialog its own trap decides.
 */
export function installFocusKeeper(): () => void {
  let last: HTMLElement | null = null;
  let before: HTMLElement | null = null;
  let after: HTMLElement | null = null;
  let area: Element | null = null;

  const onFocus = (e: FocusEvent) => {
    const el = e.target;
    if (!(el instanceof HTMLElement) || el.closest('[role="menu"]')) return;
    const stops = tabStopsIn(document);
    const i = stops.indexOf(el);
    last = el;
    before = i > 0 ? stops[i - 1]! : null;
    after = i >= 0 ? (stops[i + 1] ?? null) : null;
    area = el.closest('main, nav, aside, [role="dialog"], [role="region"]');
  };

  const restore = () => {
    // A control made unavailable loses the focus as a removed one does, and hands it on alike.
    if (!last || (last.isConnected && !last.hasAttribute('disabled'))) return;
    const gone = last;
    last = null;
    const at = document.activeElement;
    // Something else took the focus (a dialog, a new page's title): it stays there. An engine may
    // leave the focus on the disabled control, where no key reaches it.
    if (at && at !== document.body && at !== document.documentElement && at !== gone) return;
    // A card of its own that went with its control (a tour card) leaves the focus to the page.
    if (!area?.isConnected) area = document.querySelector('main');
    if (!area) return;
    const stops = tabStopsIn(document);
    // What stands where the control stood: the last stop between its two neighbours (a Stop's
    // Start, rather than the row's time made available again in front of it), else the next one.
    const from = before?.isConnected ? stops.indexOf(before) + 1 : -1;
    const to = after?.isConnected ? stops.indexOf(after) : -1;
    const next = from >= 0 && to > from ? stops[to - 1] : from >= 0 ? stops[from] : to >= 0 ? after : undefined;
    const target = next && area.contains(next) ? next : area;
    if (target instanceof HTMLElement) {
      if (target === area && target.tabIndex < 0 && !target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
      target.focus();
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (!isTab(e) || e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (topmostDialog()) return;
    const stops = tabStopsIn(document);
    if (stops.length === 0) return;
    const at = document.activeElement;
    const first = stops[0]!;
    const end = stops[stops.length - 1]!;
    if (!e.shiftKey && at === end) {
      e.preventDefault();
      first.focus();
    } else if (e.shiftKey && at === first) {
      e.preventDefault();
      end.focus();
    }
  };

  const watch = new MutationObserver(restore);
  watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  document.addEventListener('focusin', onFocus);
  document.addEventListener('keydown', onKey);
  return () => {
    watch.disconnect();
    document.removeEventListener('focusin', onFocus);
    document.removeEventListener('keydown', onKey);
  };
}

/** Whether typing goes into `target` as text: a text area, or an input that is no box, file, range or colour. */
export const takesTyping = (target: EventTarget | null) =>
  target instanceof HTMLTextAreaElement ||
  (target instanceof HTMLInputElement && !['checkbox', 'radio', 'date', 'file', 'range', 'color'].includes(target.type));

/**
 * Orca 43's WebKitGTK script keeps the field its caret last moved in (one focused by a click or a
 * key other than Tab, or typed in) as its own place on the page, and says nothing when Tab brings
 * the focus back there: it keeps reading from the control before, and takes the letters typed next
 * as its own commands. The Tab that brings the focus back lays the field out anew first, so the web
 * view reports it as another object and Orca says it. Returns the remover.
 */
export function installFieldRenewal(): () => void {
  let byTab = false;
  let caretIn: HTMLElement | null = null;
  const onKey = (e: KeyboardEvent) => {
    byTab = isTab(e);
    const field = caretIn;
    if (!byTab || !field || !field.isConnected || field === document.activeElement) return;
    // Only as the key is about to bring the focus back to it: earlier, a key Orca has not caught up
    // with would find the field it still reads from gone, and Orca would say the dialog again.
    const stops = tabStopsIn(topmostDialog() ?? document);
    const at = document.activeElement instanceof HTMLElement ? stops.indexOf(document.activeElement) : -1;
    const next = e.shiftKey ? (stops[at - 1] ?? stops[stops.length - 1]) : (stops[at + 1] ?? stops[0]);
    if (next !== field) return;
    caretIn = null;
    // The web view names a new object inside a <label> by that label and its aria-labelledby both
    // ("Amount (USD) Amount (USD)"), so a field named by reference takes the same name as its own.
    const by = field.getAttribute('aria-labelledby');
    if (by && !field.hasAttribute('aria-label')) {
      const name = by.split(/\s+/).map((id) => document.getElementById(id)).map((el) => (el ? spokenText(el) : '')).filter(Boolean).join(' ');
      if (name) {
        field.setAttribute('aria-label', name);
        field.removeAttribute('aria-labelledby');
      }
    }
    const display = field.style.display;
    field.style.display = 'flex';
    field.getBoundingClientRect();
    field.style.display = display;
    if (!field.getAttribute('style')) field.removeAttribute('style');
    field.getBoundingClientRect();
    // The web view builds the new object only at its next rendering update: a native Tab would focus
    // the old one, already gone when Orca takes the event, and Orca would drop it. The focus moves
    // once the new one stands, unless something else took it meanwhile.
    e.preventDefault();
    const from = document.activeElement;
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (!field.isConnected || document.activeElement !== from) return;
        field.focus();
        // As the Tab would have: a text field's content all selected.
        if (field instanceof HTMLInputElement) field.select();
      }, 0),
    );
  };
  const onFocus = (e: FocusEvent) => {
    if (!byTab && takesTyping(e.target)) caretIn = e.target as HTMLElement;
  };
  const onInput = (e: Event) => {
    if (takesTyping(e.target)) caretIn = e.target as HTMLElement;
  };
  const onPointer = () => {
    byTab = false;
  };
  // Before any dialog's trap, whenever that was installed: the trap leaves a Tab taken here alone.
  window.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onPointer, true);
  document.addEventListener('focusin', onFocus, true);
  document.addEventListener('input', onInput, true);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    document.removeEventListener('pointerdown', onPointer, true);
    document.removeEventListener('focusin', onFocus, true);
    document.removeEventListener('input', onInput, true);
  };
}
