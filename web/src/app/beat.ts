// The page's polling timers (the idle and activity watches, the tray, the sync runs). While the
// window is the active one each keeps its own period; while it is inactive or hidden to the tray,
// where nothing needs a faster answer, they all run on one shared beat, so the page wakes once a
// minute, and what several of them ask the host for is asked once per beat (`sharedRead`).

import { effect } from '@preact/signals';
import { windowActive } from './clock';

export const restingBeatMs = 60_000;

interface Member {
  ms: number;
  work: () => Promise<unknown>;
  busy: boolean;
  timer?: ReturnType<typeof setInterval>;
}

const members = new Set<Member>();
let resting = false;
let beat: ReturnType<typeof setInterval> | undefined;
let stopWatch: (() => void) | null = null;
/** The reads of the beat under way, by key; null outside a beat. */
let beatReads: Map<string, Promise<unknown>> | null = null;

/** Runs the member's work unless its last run is still going; never rejects. */
function run(member: Member): Promise<void> {
  if (member.busy) return Promise.resolve();
  member.busy = true;
  return member
    .work()
    .then(
      () => {},
      () => {},
    )
    .finally(() => {
      member.busy = false;
    });
}

function arm(member: Member): void {
  member.timer = setInterval(() => void run(member), member.ms);
}

/** One resting beat: every member at once (one may wait for the user); the shared reads last until all have ended. */
async function restingBeat(): Promise<void> {
  const reads = new Map<string, Promise<unknown>>();
  beatReads = reads;
  await Promise.all([...members].map(run));
  if (beatReads === reads) beatReads = null;
}

function setResting(next: boolean): void {
  if (next === resting) return;
  resting = next;
  clearInterval(beat);
  beat = undefined;
  for (const member of members) {
    clearInterval(member.timer);
    if (!resting) arm(member);
  }
  if (resting && members.size > 0) beat = setInterval(() => void restingBeat(), restingBeatMs);
}

/**
 * Runs `work` every `ms` while the window is active, and on the shared beat while it is not; a
 * run still going skips its turn. Answers the stop.
 */
export function onBeat(ms: number, work: () => Promise<unknown>): () => void {
  stopWatch ??= effect(() => setResting(!windowActive.value));
  const member: Member = { ms, work, busy: false };
  members.add(member);
  if (!resting) arm(member);
  else beat ??= setInterval(() => void restingBeat(), restingBeatMs);
  return () => {
    clearInterval(member.timer);
    members.delete(member);
    if (members.size === 0) {
      clearInterval(beat);
      beat = undefined;
    }
  };
}

/** Within a resting beat, one read per key serves every member that asks; anywhere else it reads. */
export function sharedRead<T>(key: string, read: () => Promise<T>): Promise<T> {
  if (beatReads === null) return read();
  let answer = beatReads.get(key) as Promise<T> | undefined;
  if (!answer) {
    answer = read();
    beatReads.set(key, answer);
  }
  return answer;
}
