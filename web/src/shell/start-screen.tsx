// What a start shows before the page has its data: a start that brings the
// data file up to date says so at once, and any start still waiting after
// 15 seconds says what for and offers to start again, so that the window is
// never blank for long.

import { signal } from '@preact/signals';
import { render } from 'preact';
import { Button } from '../kit/components';
import { LogoMark } from '../kit/icons';
import type { StartStep } from '../start';

export const startingText = 'Tolvar is starting…';

/** How long a start may wait before the screen says what it waits for. */
export const startWaitMs = 15000;

/** What the start waits for, as the end of "It is waiting for …". */
export function waitingFor(step: StartStep): string {
  switch (step.kind) {
    case 'open':
      return 'its data file to open.';
    case 'migrate':
      return `its data file to be brought up to date (step ${step.step} of ${step.of}).`;
    case 'seed':
      return 'its first tasks and expense categories to be saved.';
    case 'settings':
      return 'your settings to be read.';
  }
}

const waiting = signal<StartStep>({ kind: 'open' });
const late = signal(false);

function StartScreen() {
  return (
    <div class="shell boot" role="status" aria-busy={!late.value}>
      <div class="boot-start">
        <LogoMark class="boot-logo" loading={!late.value} />
        <b>{startingText}</b>
        {late.value && (
          <>
            <p>It is waiting for {waitingFor(waiting.value)}</p>
            <Button onClick={() => location.reload()}>Start again</Button>
          </>
        )}
      </div>
    </div>
  );
}

export interface StartScreen {
  /** The start has reached this step: a step that changes the data file shows the screen at once. */
  step(step: StartStep): void;
  /** The page's own drawing takes over; the screen goes and its timer with it. */
  done(): void;
}

/** Watches a start in `root`: nothing is drawn for a start that is quick and changes nothing. */
export function watchStart(root: HTMLElement): StartScreen {
  let shown = false;
  let over = false;
  const show = () => {
    if (shown || over) return;
    shown = true;
    render(<StartScreen />, root);
  };
  const timer = setTimeout(() => {
    late.value = true;
    show();
  }, startWaitMs);
  return {
    step(step) {
      waiting.value = step;
      if (step.kind === 'migrate' || step.kind === 'seed') show();
    },
    done() {
      over = true;
      clearTimeout(timer);
      if (shown) render(null, root);
    },
  };
}
