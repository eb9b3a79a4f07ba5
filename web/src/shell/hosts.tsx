// The toast host and the confirmation host: they draw the app's toast list and
// the one confirmation being asked.

import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';
import { currentConfirm, dismissToast, toastList } from '../app/context';
import { Button } from '../kit/components';
import { Icon } from '../kit/icons';
import { Dialog, Portal } from '../kit/overlays';

/**
 * A toast takes a press only once the pointer has moved onto it: a press on a
 * toast that appeared under a resting pointer goes to what the user aimed at
 * under it. A move is a change of position, since engines also send moves of
 * an unmoved pointer when the page under it changes.
 */
function useToastPassThrough(): void {
  useEffect(() => {
    let last: { x: number; y: number } | null = null;
    let aimed: HTMLElement | null = null;
    const moved = (event: PointerEvent) => {
      const at = { x: event.clientX, y: event.clientY };
      const still = last !== null && last.x === at.x && last.y === at.y;
      last = at;
      if (still) return;
      for (const toast of document.querySelectorAll<HTMLElement>('.toasts .toast')) {
        const r = toast.getBoundingClientRect();
        toast.classList.toggle('armed', at.x >= r.left && at.x <= r.right && at.y >= r.top && at.y <= r.bottom);
      }
    };
    const pressed = (event: PointerEvent) => {
      aimed = null;
      const toast = event.target instanceof Element ? event.target.closest<HTMLElement>('.toasts .toast') : null;
      if (!toast || toast.classList.contains('armed')) return;
      event.preventDefault();
      event.stopPropagation();
      toast.style.pointerEvents = 'none';
      const under = document.elementFromPoint(event.clientX, event.clientY);
      toast.style.pointerEvents = '';
      aimed = under instanceof HTMLElement ? under : null;
      aimed?.focus({ preventScroll: true });
    };
    const clicked = (event: MouseEvent) => {
      const target = aimed;
      if (target === null) return;
      aimed = null;
      if (!(event.target instanceof Element) || !event.target.closest('.toasts .toast')) return;
      event.preventDefault();
      event.stopPropagation();
      target.click();
    };
    document.addEventListener('pointermove', moved, { capture: true, passive: true });
    document.addEventListener('pointerdown', pressed, true);
    document.addEventListener('click', clicked, true);
    return () => {
      document.removeEventListener('pointermove', moved, { capture: true });
      document.removeEventListener('pointerdown', pressed, true);
      document.removeEventListener('click', clicked, true);
    };
  }, []);
}


// What a toast must leave in view: the page's buttons and headings, a dialog's every control. The
// sidebar is never a place.
const keptClearSelector = 'button, .btn, [role="button"], a[href], h1, h2';
const dialogControls = `${keptClearSelector}, input, select, textarea, [role="combobox"], [tabindex]:not([tabindex="-1"])`;
// A toast narrowed into a dialog's margin stays this wide at least, so its words still read.
const narrowest = 200;

function overlap(a: DOMRect, b: { left: number; top: number; right: number; bottom: number }): number {
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

function shownRect(el: Element): DOMRect {
  if (!/^H[12]$/.test(el.tagName)) return el.getBoundingClientRect();
  // A heading's box runs the width of its row; its words are what must stay in view.
  const words = document.createRange();
  words.selectNodeContents(el);
  return words.getBoundingClientRect();
}

/**
 * Places the toasts where they cover no control of the open dialog, and over the content area
 * where they cover no button or heading: the foot's centre, its left or right, then the same along
 * the top, then narrowed into a dialog's margins; where every place covers something, the one that
 * covers least, and a control of the open dialog or of the form that has the focus (the form a
 * toast speaks of) counts above anything else.
 */
function placeToasts(box: HTMLElement): void {
  for (const name of ['left', 'top', 'bottom', 'transform', 'width']) box.style.removeProperty(name);
  if (box.childElementCount === 0) return;
  const dialogs = document.querySelectorAll('[role="dialog"]');
  const dialog = dialogs[dialogs.length - 1] ?? null;
  const side = dialog ? null : document.querySelector('nav.side');
  const from = (side?.getBoundingClientRect().right ?? 0) + 16;
  const to = window.innerWidth - 16;
  const focus = document.activeElement;
  const form = dialog ?? (focus instanceof Element && focus !== document.body ? focus.closest('form, .card') : null);
  const kept = [...(dialog ?? document).querySelectorAll<HTMLElement>(dialog ? dialogControls : keptClearSelector)]
    .filter((el) => !box.contains(el) && !side?.contains(el) && el.getClientRects().length > 0)
    .map((el) => ({ rect: shownRect(el), weight: form?.contains(el) ? 1e6 : 1 }));
  // Clear of the dialog's box too where there is room, below any control it holds.
  if (dialog) kept.push({ rect: dialog.getBoundingClientRect(), weight: 0.01 });
  const natural = box.getBoundingClientRect();
  const heightAt = (width: number) => {
    if (width === natural.width) return natural.height;
    box.style.width = `${width}px`;
    const height = box.getBoundingClientRect().height;
    box.style.removeProperty('width');
    return height;
  };
  const places: { left: number; top: number; width: number; height: number }[] = [];
  const { width, height } = natural;
  for (const top of [window.innerHeight - 16 - height, 16]) {
    for (const left of [from + (to - from - width) / 2, from, to - width]) places.push({ left, top, width, height });
  }
  if (dialog) {
    const d = dialog.getBoundingClientRect();
    for (const [left, room] of [[16, d.left - 32], [d.right + 16, to - d.right - 16]] as const) {
      const w = Math.min(width, room);
      if (w < narrowest) continue;
      const h = heightAt(w);
      for (const top of [window.innerHeight - 16 - h, 16]) places.push({ left, top, width: w, height: h });
    }
  }
  let best: (typeof places)[number] | null = null;
  let least = Infinity;
  for (const place of places) {
    const area = { left: place.left, top: place.top, right: place.left + place.width, bottom: place.top + place.height };
    const covered = kept.reduce((sum, k) => sum + overlap(k.rect, area) * k.weight, 0);
    if (covered < least) {
      best = place;
      least = covered;
    }
    if (covered === 0) break;
  }
  if (best === null) return;
  box.style.left = `${Math.max(dialog ? 16 : from, best.left)}px`;
  box.style.top = `${best.top}px`;
  box.style.bottom = 'auto';
  box.style.transform = 'none';
  if (best.width !== width) box.style.width = `${best.width}px`;
}

export function ToastHost() {
  const toasts = toastList.value;
  const box = useRef<HTMLDivElement>(null);
  useToastPassThrough();
  useLayoutEffect(() => {
    if (box.current) placeToasts(box.current);
  }, [toasts]);
  useEffect(() => {
    const replace = () => box.current && placeToasts(box.current);
    window.addEventListener('resize', replace);
    // A dialog that opens or closes under a toast, or a form that grows beneath it, moves it again.
    let queued = 0;
    const later = new MutationObserver((changes) => {
      if (queued || !box.current?.childElementCount || changes.every((c) => box.current!.contains(c.target))) return;
      queued = requestAnimationFrame(() => {
        queued = 0;
        replace();
      });
    });
    later.observe(document.body, { childList: true, subtree: true });
    return () => {
      window.removeEventListener('resize', replace);
      later.disconnect();
      cancelAnimationFrame(queued);
    };
  }, []);
  return (
    <Portal>
      <div class="toasts" role="status" aria-live="polite" ref={box}>
        {toasts.map((toast) => (
          <div key={toast.id} class={toast.kind === 'error' ? 'toast error' : 'toast'}>
            {toast.said === undefined ? (
              <div>
                <b>{toast.title}</b>
                {toast.body && <div class="muted">{toast.body}</div>}
              </div>
            ) : (
              <div>
                <div aria-hidden="true">
                  <b>{toast.title}</b>
                  {toast.body && <div class="muted">{toast.body}</div>}
                </div>
                <span class="sr-only">{toast.said}</span>
              </div>
            )}
            {toast.action && (
              <button
                type="button"
                class="link"
                onClick={() => {
                  toast.action?.run();
                  dismissToast(toast.id);
                }}
              >
                {toast.action.label}
              </button>
            )}
            <button type="button" class="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={() => dismissToast(toast.id)}>
              <Icon name="x" size={14} />
            </button>
          </div>
        ))}
      </div>
    </Portal>
  );
}

// Each request gets a fresh dialog, so the focus moves into the next question too.
const requestKeys = new WeakMap<object, number>();
let lastKey = 0;

export function ConfirmHost() {
  const request = currentConfirm.value;
  if (!request) return null;
  const { extra } = request;
  let key = requestKeys.get(request);
  if (key === undefined) requestKeys.set(request, (key = ++lastKey));
  return (
    <Dialog
      key={key}
      title={request.title}
      text={request.body}
      onClose={() => request.resolve(false)}
      footer={
        <>
          {extra && <Button onClick={() => request.resolve(extra.value)}>{extra.label}</Button>}
          {request.cancel !== null && <Button onClick={() => request.resolve(false)}>{request.cancel ?? 'Cancel'}</Button>}
          <Button variant={request.danger ? 'danger' : 'primary'} onClick={() => request.resolve(true)}>
            {request.confirm}
          </Button>
        </>
      }
    />
  );
}
