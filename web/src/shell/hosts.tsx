// The toast host and the confirmation host: they draw the app's toast list and
// the one confirmation being asked.

import { currentConfirm, dismissToast, toastList } from '../app/context';
import { Button } from '../kit/components';
import { Icon } from '../kit/icons';
import { Dialog, Portal } from '../kit/overlays';

export function ToastHost() {
  const toasts = toastList.value;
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
