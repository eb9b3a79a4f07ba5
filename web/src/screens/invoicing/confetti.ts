// The small celebration when a payment settles an invoice: a burst of dots
// from the element, on a layer of its own that goes again after 1.4 s.

import { prefersReducedMotion } from '../../app/motion';

const particles = 22;
// Theme colours by reference, so each look brings its own; the coral has a fallback.
const colours = ['var(--accent)', 'var(--logo-coral, #FFB59C)', 'var(--accent-soft)', 'var(--accent-text)'];

/** Plays the burst around the element; nothing without one, under reduced motion, or without element animation. */
export function showConfetti(element?: Element | null): void {
  if (!element || prefersReducedMotion() || typeof element.animate !== 'function') return;
  const box = element.getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + Math.min(box.height / 2, 160);

  const layer = document.createElement('div');
  layer.className = 'celebrate';
  layer.setAttribute('aria-hidden', 'true');
  // Above everything, whatever the sheet says; clicks go through.
  layer.style.zIndex = '90';
  layer.style.pointerEvents = 'none';
  document.body.append(layer);

  for (let i = 0; i < particles; i++) {
    const dot = document.createElement('i');
    const s = dot.style;
    s.left = `${x - 4}px`;
    s.top = `${y - 4}px`;
    s.width = '8px';
    s.height = '8px';
    s.borderRadius = i % 3 === 0 ? '2px' : '50%';
    s.background = colours[i % colours.length] ?? 'var(--accent)';
    layer.append(dot);
    const angle = (2 * Math.PI * i) / particles + Math.random() * 0.4;
    const distance = 70 + Math.random() * 70;
    const dx = distance * Math.cos(angle);
    const dy = distance * Math.sin(angle);
    dot.animate(
      [
        { transform: 'translate(0, 0) scale(0.4) rotate(0deg)', opacity: 1 },
        { transform: `translate(${dx}px, ${dy}px) scale(1) rotate(${180 + 20 * i}deg)`, opacity: 1, offset: 0.55 },
        { transform: `translate(${1.15 * dx}px, ${dy + 60}px) scale(0.8) rotate(${300 + 20 * i}deg)`, opacity: 0 },
      ],
      { duration: 950 + Math.random() * 250, easing: 'cubic-bezier(.2,.8,.3,1)', fill: 'forwards' },
    );
  }
  setTimeout(() => layer.remove(), 1400);
}
