// Small pieces the invoicing pages share around the action runner.

import type { Platform } from '../../platform/types';

/** Writes that answer nothing still need a result, so the runner's empty answer means failure. */
export const done =
  <T>(work: (p: Platform) => Promise<T>) =>
  async (p: Platform): Promise<true> => {
    await work(p);
    return true;
  };
