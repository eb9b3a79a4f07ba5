// The background jobs that start once per page load, right after the first
// drawing. Most belong to their areas and are only started here (see
// areas.ts: each imports its module when it first runs); the small ones below
// are the shell's own. Every job catches
// its own failures: a failing step shows its toast and the next steps still run.

import { ask, bumpDataVersion, bumpForJob, failureText, holdJobChanges, navigate, showToast } from '../app/context';
import { getSetting, setSetting } from '../lib/settings';
import type { Platform } from '../platform/types';
import { firstSyncDone, services } from './areas';

export const hourMs = 3_600_000;
export const estimatePollMs = 600_000;

// Each kind of failure is reported at most once per calendar day, and again after a restart.
let backupReportedDay = '';
let sendReportedDay = '';
let longRunOpen = false;

/** Forgets the day markers; for tests. */
export function resetJobState(): void {
  backupReportedDay = '';
  sendReportedDay = '';
  longRunOpen = false;
}

const openInvoices = { label: 'Open invoices', run: () => void navigate('invoices') };

/** A start-up step whose failure is shown and does not stop the steps after it. */
async function step(failureTitle: string, work: () => unknown): Promise<void> {
  try {
    await work();
  } catch (failure) {
    showToast(failureTitle, { kind: 'error', body: failureText(failure) });
  }
}

function notify(platform: Platform, title: string, body: string): void {
  platform.notify?.(title, body).catch(() => {});
}

/**
 * Starts every background job, in order; the caller does not wait for it.
 * The changes of the jobs' first passes (a sync merge, recurring drafts,
 * repeating entries) reach the pages in one bump once those passes are done,
 * so a page that is open loads its data once for all of them.
 */
export async function runStartupJobs(platform: Platform): Promise<void> {
  let recurring: Promise<void> = Promise.resolve();
  await holdJobChanges(async () => {
    await step('Sync could not start.', () => services.startSyncScheduler(platform));
    void services.checkAccountAtStart(platform).catch(() => {});
    recurring = recurringInvoiceJobs(platform);
    await step('The backup place could not start.', () => services.startBackupPlace(platform));
    if (platform.kind === 'hosted') await dailyBackup(platform);
    await step('Payment reminders could not be checked.', () => paymentReminders(platform));
    await startRepeatEntries(platform);
  });
  await step('The running timer could not be checked.', () => checkLongRunningTimer(platform));
  services.watchTimerClock(platform);
  // Not awaited: the export runs on its own timers.
  void step('Automatic export could not start.', () => services.startAutoExport(platform));
  void checkEstimateAnswers(platform);
  setInterval(() => void checkEstimateAnswers(platform), estimatePollMs);
  await recurring;
}

/**
 * The recurring copies wait for the first sync run, so a copy another computer
 * has already made (and perhaps sent) arrives before this one would make it
 * again. They run in a chain of their own: the other jobs do not wait.
 */
async function recurringInvoiceJobs(platform: Platform): Promise<void> {
  await firstSyncDone(platform);
  await makeDrafts(platform);
  await autoSendDueInvoices(platform).catch(() => {});
  setInterval(() => void hourlyInvoicePass(platform), hourMs);
}

/** New recurring drafts that are not about to be sent by themselves are announced. */
async function makeDrafts(platform: Platform): Promise<void> {
  const { makeRecurringDrafts, draftsDueForAutoSend } = services;
  try {
    const made = await makeRecurringDrafts(platform.db, platform.clock);
    const sending = new Set(await draftsDueForAutoSend(platform.db, platform.clock.today()));
    const kept = made.filter((id) => !sending.has(id)).length;
    if (kept > 0) {
      bumpForJob();
      showToast(kept === 1 ? 'Made 1 recurring invoice draft' : `Made ${kept} recurring invoice drafts`, {
        body: 'Check it and send it when you are ready.',
        action: openInvoices,
      });
    }
  } catch (failure) {
    showToast('Recurring invoices could not be made.', { kind: 'error', body: failureText(failure) });
  }
}

async function hourlyInvoicePass(platform: Platform): Promise<void> {
  try {
    // The numbers other computers gave since the last run come in first, so the copies' numbers follow them.
    await services.syncBeforeNumber(platform);
    const made = await services.makeRecurringDrafts(platform.db, platform.clock);
    if (made.length > 0) bumpForJob();
  } catch {
    // Tried again in an hour.
  }
  await autoSendDueInvoices(platform).catch(() => {});
}

/** Sends the recurring drafts that are due; a failing invoice stays a draft and is tried again in an hour. */
export async function autoSendDueInvoices(platform: Platform): Promise<void> {
  const { draftsDueForAutoSend, autoSendInvoice, getMailRelay, getInvoice } = services;
  const { db, clock } = platform;
  const due = await draftsDueForAutoSend(db, clock.today());
  if (due.length === 0) return;
  const relay = await getMailRelay(platform);
  let sent = 0;
  const failed: string[] = [];
  for (const id of due) {
    try {
      const fonts = await platform.fonts();
      await autoSendInvoice(
        { db, clock, files: platform.files, mail: platform.mail, fonts, extraFont: platform.extraFont, relay },
        id,
      );
      sent++;
    } catch (failure) {
      const invoice = await getInvoice(db, id, clock.today()).catch(() => null);
      failed.push(`${invoice?.number || 'An invoice'}: ${failureText(failure)}`);
    }
  }
  if (sent > 0) {
    bumpForJob();
    const text = sent === 1 ? 'A recurring invoice was sent to its client.' : `${sent} recurring invoices were sent to their clients.`;
    showToast(sent === 1 ? 'Recurring invoice sent' : 'Recurring invoices sent', { body: text, action: openInvoices });
    notify(platform, 'Tolvar', text);
  }
  const today = clock.today();
  if (failed.length > 0 && sendReportedDay !== today) {
    sendReportedDay = today;
    showToast(
      failed.length === 1 ? "A recurring invoice couldn't be sent" : `${failed.length} recurring invoices couldn't be sent`,
      { kind: 'error', body: failed.join('\n') + '\nIt waits as a draft, and Tolvar tries again.', action: openInvoices },
    );
  }
}

/** Today's automatic backup when it is due; never rejects. */
export async function dailyBackup(platform: Platform): Promise<void> {
  try {
    await services.backupIfDue(platform.db, platform.files, platform.clock);
  } catch (failure) {
    const today = platform.clock.today();
    if (backupReportedDay === today) return;
    backupReportedDay = today;
    showToast("Today's backup could not be saved", {
      kind: 'error',
      body: failureText(failure) + ' Your data is safe; Tolvar will try again in an hour.',
    });
  }
}

async function paymentReminders(platform: Platform): Promise<void> {
  if (!platform.notify) return;
  const due = await services.remindersDue(platform.db, platform.clock.today());
  const first = due[0];
  if (!first) return;
  const text =
    due.length === 1 ? `Invoice ${first.number} is ${first.daysOverdue} days overdue.` : `${due.length} invoices are overdue.`;
  await platform.notify('Payment reminders', text);
}

/** Adds the due repeating time entries now and every hour. */
export async function startRepeatEntries(platform: Platform): Promise<void> {
  const run = async () => {
    try {
      const added = await services.addDueRepeatEntries(platform.db, platform.clock);
      if (added > 0) bumpForJob();
    } catch (failure) {
      showToast('Repeating time entries could not be added.', { kind: 'error', body: failureText(failure) });
    }
  };
  setInterval(() => void run(), hourMs);
  await run();
}

/** Records new answers to sent estimates and tells the user; every failure is silent. */
export async function checkEstimateAnswers(platform: Platform): Promise<void> {
  const { getEstimateLinkClient, pollEstimateAnswers } = services;
  try {
    const client = await getEstimateLinkClient(platform);
    if (client == null) return;
    const answers = await pollEstimateAnswers(platform.db, platform.clock, client);
    if (answers.length === 0) return;
    bumpDataVersion();
    for (const answer of answers) {
      const title = answer.answer === 'accepted' ? 'Estimate accepted' : 'Estimate declined';
      const text = `${answer.name} (${answer.client}) ${answer.answer} estimate ${answer.number}.`;
      showToast(title, { body: text, action: { label: 'Open', run: () => void navigate('estimate', { id: answer.id }) } });
      notify(platform, title, text);
    }
  } catch {
    // Asked again in ten minutes.
  }
}

/** True while the long-running-timer question is on screen. */
export function isLongRunPromptOpen(): boolean {
  return longRunOpen;
}

export const longRunMs = 36_000_000;

/** "Mon 9:05 AM". */
export function formatAskTime(ms: number): string {
  return new Date(ms).toLocaleString('en-US', { weekday: 'short', hour: 'numeric', minute: '2-digit' });
}

/**
 * Asks once per timer run about a timer that has run for more than ten hours,
 * offering to stop it when the user was last at the computer. The question's
 * key is stored before it shows, so it is never asked twice, also after a restart.
 */
export async function checkLongRunningTimer(platform: Platform): Promise<void> {
  const { getRunningEntry, isLongRunning, timerStartedOnOtherPc, getLastActiveAt, discardIdleTime } = services;
  if (longRunOpen) return;
  const { db, clock } = platform;
  const entry = await getRunningEntry(db);
  const start = entry?.timerStartedAt;
  if (!entry || start == null || !isLongRunning(entry, clock.now())) return;
  if (await timerStartedOnOtherPc(db, entry.id, start)) return;
  const key = `${entry.id}:${start}`;
  if ((await getSetting<unknown>(db, 'longRunAsked', '')) === key) return;
  // Another check may have got here while this one waited.
  if (longRunOpen) return;
  longRunOpen = true;
  try {
    await setSetting(db, 'longRunAsked', key);
    const lastActive = await getLastActiveAt(db);
    const end = clock.now();
    const stopAt = lastActive != null && lastActive > start && lastActive < end ? lastActive : null;
    const since = formatAskTime(start);
    const body =
      stopAt != null
        ? `It has been running on ${entry.projectName} since ${since}. Keep all of it, or stop it at ${formatAskTime(stopAt)}, when you were last at your computer?`
        : `It has been running on ${entry.projectName} since ${since}. Keep all of it, or stop it at ${since} and fix the time yourself?`;
    const answer = await ask({
      title: 'Your timer is still running',
      body,
      cancel: 'Keep all of it',
      confirm: 'Stop at ' + formatAskTime(stopAt ?? start),
    });
    if (answer !== true) return;
    await discardIdleTime(db, clock, { entryId: entry.id, startedAt: start, fromMs: stopAt ?? start, toMs: end, stop: true });
    bumpDataVersion();
    showToast('Timer stopped', { body: 'Edit the entry if you want to add any of that time back.' });
  } finally {
    longRunOpen = false;
  }
}
