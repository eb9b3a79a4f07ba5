// Pages and components whose code is fetched when first needed: the start
// loads the shell and the first route's page only; another page's code comes
// when it is opened, or a little before (see areas.ts).

import type { ComponentType } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { failureText } from '../app/context';
import type { LazyComponent, LazyPage, PageProps } from './registry';

/**
 * A component drawn from a module fetched on demand. Until the module has
 * arrived it draws nothing; a module that cannot be fetched is told in its place.
 */
export function lazyComponent<P>(fetchComponent: () => Promise<ComponentType<P>>): LazyComponent<P> {
  let component: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const load = (): Promise<ComponentType<P>> => {
    pending ??= fetchComponent().then(
      (found) => (component = found),
      (failure: unknown) => {
        pending = null;
        throw failure;
      },
    );
    return pending;
  };
  const Lazy = (props: P) => {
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
      const Found = component as ComponentType<P & object>;
      return <Found {...(props as P & object)} />;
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
  return Object.assign(Lazy, { load });
}

/** A route page drawn from a module fetched on demand. */
export function lazyPage(fetchPage: () => Promise<ComponentType<PageProps>>): LazyPage {
  return lazyComponent<PageProps>(fetchPage);
}
