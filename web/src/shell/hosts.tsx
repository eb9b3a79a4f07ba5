// The toast host and the confirmation host: they draw the app's toast list and
// the one confirmation being asked.

import { useEffect } from 'preact/hooks';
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

export function ToastHost() {
  const toasts = toastList.value;
  useToastPassThrough();
  return (
    <Portal>
      <div class="toasts" role="status" aria-live="polite">
        {toasts.map((toast) => (
          <div key={toast.id} class={toast.kind === 'error' ? 'toast error' : 'toast'}>
            <div>
              <b>{toast.title}</b>
              {toast.body && <div class="muted">{toast.body}</div>}
            </div>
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
      onClose={() => request.resolve(false)}
      footer={
        <>
          {extra && <Button onClick={() => request.resolve(extra.value)}>{extra.label}</Button>}
          <Button onClick={() => request.resolve(false)}>{request.cancel ?? 'Cancel'}</Button>
          <Button variant={request.danger ? 'danger' : 'primary'} onClick={() => request.resolve(true)}>
            {request.confirm}
          </Button>
        </>
      }
    >
      <p>{request.body}</p>
    </Dialog>
  );
}
