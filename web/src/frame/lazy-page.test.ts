import { afterEach, describe, expect, it } from 'vitest';
import type { ComponentType } from 'preact';
import { preloadPages, provide, resetServices } from '../shell/areas';
import { lazyPage } from './lazy-page';
import type { PageProps } from './registry';

const Real: ComponentType<PageProps> = () => null;

afterEach(() => resetServices());

describe('pages fetched on demand', () => {
  it('fetch their module once for every caller, and again after a failed fetch', async () => {
    let fetches = 0;
    let fail = true;
    const page = lazyPage(async () => {
      fetches += 1;
      if (fail) throw new Error('The network went away.');
      return Real;
    });
    await expect(page.load()).rejects.toThrow('The network went away.');
    fail = false;
    const [a, b] = await Promise.all([page.load(), page.load()]);
    expect(a).toBe(Real);
    expect(b).toBe(Real);
    await page.load();
    expect(fetches).toBe(2);
  });

  it('preloading fetches only the named pages and never rejects', async () => {
    const fetched: string[] = [];
    const lazy = (name: string, fails = false) =>
      lazyPage(async () => {
        fetched.push(name);
        if (fails) throw new Error('no');
        return Real;
      });
    provide({
      pages: {
        TimesheetPage: lazy('timesheet'),
        WelcomePage: lazy('welcome', true),
        ReportsPage: lazy('reports'),
      },
    });
    await expect(preloadPages(['TimesheetPage', 'WelcomePage'])).resolves.toBeUndefined();
    expect(fetched.sort()).toEqual(['timesheet', 'welcome']);
  });
});
