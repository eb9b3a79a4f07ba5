// One action at a time on a screen, with its error line.

import { useRef, useState } from 'preact/hooks';
import { errorText } from '../../sync';

export interface Guarded {
  busy: boolean;
  error: string | null;
  setError: (error: string | null) => void;
  /** Runs the action unless one runs; its failure becomes the error line. */
  guarded: (action: () => Promise<void>) => Promise<void>;
}

export function useGuarded(): Guarded {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Set before the first await, so a second click in the same frame does nothing.
  const running = useRef(false);
  const guarded = async (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, error, setError, guarded };
}
