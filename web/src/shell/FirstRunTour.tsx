// The short tour offered once on the timesheet after the welcome flow.

import { useEffect, useRef, useState } from 'preact/hooks';
import { currentRoute, shownRoute, useData, usePlatform } from '../app/context';
import { Button, isTypingTarget } from '../kit/components';
import { topmostOverlay } from '../kit/overlays';
import { setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { loadTourData, placeCard, stepGuardMs, stepsFor, tourVisible, type Placement, type TourStep } from './tour';

const loadTour = (platform: Platform) => loadTourData(platform.db);

function placementFor(step: TourStep): Placement {
  const el = document.querySelector(step.target);
  const rect = el?.getBoundingClientRect();
  const box = rect && (rect.width > 0 || rect.height > 0) ? { top: rect.top, left: rect.left, width: rect.width, height: rect.height } : null;
  return placeCard(box, window.innerWidth, window.innerHeight);
}

function px(el: HTMLElement | null, box: { top: number; left: number; width?: number; height?: number }): void {
  // Set through the DOM: the page's style policy refuses style attributes in markup.
  if (!el) return;
  el.style.top = `${box.top}px`;
  el.style.left = `${box.left}px`;
  if (box.width !== undefined) el.style.width = `${box.width}px`;
  if (box.height !== undefined) el.style.height = `${box.height}px`;
}

function StepCard({ step, index, count, onNext, onSkip }: {
  step: TourStep;
  index: number;
  count: number;
  onNext: () => void;
  onSkip: () => void;
}) {
  const [placement, setPlacement] = useState<Placement | null>(null);
  const placedAt = useRef(0);
  const card = useRef<HTMLDivElement>(null);
  const ring = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const place = () => {
      if (placedAt.current === 0) placedAt.current = Date.now();
      setPlacement(placementFor(step));
    };
    place();
    // The page may still be laying out.
    const later = [setTimeout(place, 450), setTimeout(place, 1000)];
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      later.forEach(clearTimeout);
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [step]);

  useEffect(() => {
    if (!placement) return;
    px(card.current, placement);
    if (placement.ring) px(ring.current, placement.ring);
  }, [placement]);

  const shown = placement !== null;
  useEffect(() => {
    if (shown) card.current?.querySelector<HTMLElement>('.btn.primary')?.focus();
  }, [shown]);

  if (!placement) return null;
  const last = index === count - 1;
  return (
    <>
      {placement.ring && <div class="tip-ring" aria-hidden="true" ref={ring} />}
      <div class="tip-card" role="region" aria-label={step.title} ref={card}>
        <div class="tip-step">{`${index + 1} of ${count}`}</div>
        <b>{step.title}</b>
        <p>{step.text}</p>
        <div class="row">
          <button type="button" class="link grow" onClick={onSkip}>
            Skip tips
          </button>
          <Button
            variant="primary"
            size="sm"
            onClick={() => {
              // A double click must not skip a step.
              if (Date.now() - placedAt.current > stepGuardMs) onNext();
            }}
          >
            {last ? 'Got it' : 'Next'}
          </Button>
        </div>
      </div>
    </>
  );
}

export function FirstRunTour() {
  const platform = usePlatform();
  const { data } = useData(loadTour);
  const route = (shownRoute.value ?? currentRoute.value).name;
  const [started, setStarted] = useState(false);
  const [closed, setClosed] = useState(false);
  const [accepted, setAccepted] = useState(false);
  const [index, setIndex] = useState(0);
  const visible = tourVisible(route, data?.state, started, closed);

  useEffect(() => {
    if (started || closed || route !== 'timesheet' || data?.state !== 'pending') return;
    setStarted(true);
    // Offered exactly once: a reload or the next start never shows it again.
    setSetting(platform.db, 'firstTips', 'done').then(
      () => platform.afterChange?.(),
      () => {},
    );
  }, [started, closed, route, data?.state, platform]);

  const finish = () => {
    setClosed(true);
    setSetting(platform.db, 'firstTips', 'done').catch(() => {});
  };

  useEffect(() => {
    if (!visible) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented) return;
      // Escape belongs to an open dialog or menu, and to a field being typed in outside the card.
      const inCard = e.target instanceof Element && e.target.closest('.tip-card') !== null;
      if (!inCard && (topmostOverlay() !== null || isTypingTarget(e.target))) return;
      e.preventDefault();
      finish();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  if (!visible || !data) return null;
  if (!accepted) {
    return (
      <div class="tip-card invite" role="region" aria-label="Take a quick tour">
        <b>New to Tolvar?</b>
        <p>Take a 30-second tour of the timer, search and calendar. You can skip it at any point.</p>
        <div class="row">
          <button type="button" class="link grow" onClick={finish}>
            Not now
          </button>
          <Button variant="primary" size="sm" onClick={() => setAccepted(true)}>
            Show me around
          </Button>
        </div>
      </div>
    );
  }
  const steps = stepsFor(data.hasClients);
  const step = steps[index];
  if (!step) return null;
  return (
    <StepCard
      key={index}
      step={step}
      index={index}
      count={steps.length}
      onSkip={finish}
      onNext={() => (index === steps.length - 1 ? finish() : setIndex(index + 1))}
    />
  );
}
