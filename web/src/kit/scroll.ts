// Bringing a part of the settings page to the top when a link asked for it.

import { prefersReducedMotion } from '../app/motion';

export function scrollIntoViewSoon(el: Element | null): void {
  el?.scrollIntoView({ block: 'start', behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
}
