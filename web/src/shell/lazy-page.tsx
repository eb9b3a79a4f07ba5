// Route pages whose code is fetched when first needed: the start loads the
// shell and the first route's page only, and the other pages follow once the
// first frame is on screen.

import type { ComponentType, FunctionComponent } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { failureText } from '../app/context';
import { services, type PageProps } from './registry';
import type { PageName } from './routes';

export interface LazyPage extends FunctionComponent<PageProps> {
  /** Fetches the page's module; calls share one fetch, and a failed one is tried again next time. */
  load(): Promise<ComponentType<PageProps>>;
}

/**
 * A page drawn from a module fetched on demand. Until the module has arrived
 * the page draws nothing; a module that cannot be fetched is told in its place.
 */
export function lazyPage(fetchPage: () => Promise<ComponentType<PageProps>>): LazyPage {
  let component: ComponentType<PageProps> | null = null;
  let pending: Promise<ComponentType<PageProps>> | null = null;
  const load = (): Promise<ComponentType<PageProps>> => {
    pending ??= fetchPage().then(
      (found) => (component = found),
      (failure: unknown) => {
        pending = null;
        throw failure;
      },
    );
    return pending;
  };
  const Page = (props: PageProps) => {
    const [, setArrived] = useState(0);
    const [failure, setFailure] = useState<unknown>(null);
    // What the first drawing had. The module may arrive between that drawing and its effect (a
    // frame apart, so on a busy machine): the effect then still has to draw it, so it asks by
    // what was drawn, not by whether the module is in by now.
    const drawnWithModule = component !== null;
    useEffect(() => {
      if (drawnWithModule) return;
      let live = true;
      load().then(
        () => live && setArrived((n) => n + 1),
        (error: unknown) => live && setFailure(error),
      );
      return () => {
        live = false;
      };
    }, []);
    if (component) {
      const Found = component;
      return <Found {...props} />;
    }
    if (failure !== null) {
      return (
        <div class="page-head" role="alert">
          <p>This page could not be opened: {failureText(failure)}</p>
        </div>
      );
    }
    return null;
  };
  return Object.assign(Page, { load });
}

function isLazy(page: unknown): page is LazyPage {
  return typeof page === 'function' && typeof (page as Partial<LazyPage>).load === 'function';
}

/** Fetches the named pages' modules; never rejects (a page that fails says so when drawn). */
export async function preloadPages(names: readonly PageName[]): Promise<void> {
  await Promise.all(
    names.map(async (name) => {
      const page = services.pages[name];
      if (isLazy(page)) await page.load().catch(() => {});
    }),
  );
}

/** Fetches every provided page's module. */
export function preloadAllPages(): Promise<void> {
  return preloadPages(Object.keys(services.pages) as PageName[]);
}
