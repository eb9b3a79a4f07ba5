// The first screen of a new database, and the page that runs a Harvest import
// again later. The token lives in this component's state only.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { bumpDataVersion, currentRoute, navigate, runAction, showToast, usePlatform } from '../../app/context';
import { Button, FormError, FormField } from '../../kit/components';
import { prefersReducedMotion } from '../../app/motion';
import { Icon, LogoMark } from '../../kit/icons';
import { getSetting, setSetting } from '../../lib/settings';
import { harvestIdOrigin } from '../../lib/config';
import { lazyComponent } from '../../frame/lazy-page';
import type { PageProps } from '../../frame/registry';
// The folder choice on its own: sync's shared module would bring every sync screen and the
// scheduler into the first start's code, while only the user who chooses them needs them.
import { useOtherPcFolder } from './other-pc';
import { afterRunFailure, countNotImportable, type HarvestAccount, HarvestAuthError, harvestClient, type ImportStats, listHarvestAccounts, notComingAcross, type NotImportable, overallProgress, peekAmount, peekBarPercent, peekClock, peekStartSeconds, progressRows, runHarvestImport, stepBefore, stepForAccounts, type StepProgress, summaryDelay, weekBars, welcomeScreen, type WelcomeStep } from '../../settings';
import { ImportSummary } from './harvest/ImportSummary';
import { RestoreBackupCard } from './RestoreBackupCard';

const ConnectThisPc = lazyComponent(() => import('../sync/shared').then((m) => m.ConnectThisPc));
const SignInDialog = lazyComponent(() => import('../sync/shared').then((m) => m.SignInDialog));

const tokenPage = new URL('/developers', harvestIdOrigin).href;

function errorText(failure: unknown): string {
  return failure instanceof Error && failure.message ? failure.message : String(failure);
}

// Set at the first mount, shown or not, so the splash has one turn per page load.
let splashHadItsTurn = false;

export function OpeningSplash() {
  const [shown, setShown] = useState(() => {
    const first = !splashHadItsTurn;
    splashHadItsTurn = true;
    return first && !prefersReducedMotion();
  });
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => setShown(false), 1550);
    return () => clearTimeout(timer);
  }, [shown]);
  if (!shown) return null;
  return (
    <div class="opening" aria-hidden="true" onClick={() => setShown(false)}>
      <LogoMark class="logo" />
      <span class="name">Tolvar</span>
    </div>
  );
}

export function WelcomePeek({ progress }: { progress?: number }) {
  const importing = progress !== undefined;
  const [seconds, setSeconds] = useState(peekStartSeconds);
  useEffect(() => {
    if (importing || prefersReducedMotion()) return;
    const timer = setInterval(() => setSeconds((s) => s + 1), 1000);
    return () => clearInterval(timer);
  }, [importing]);
  const ratio = importing ? progress : null;
  const { locale } = usePlatform();
  return (
    <div class="peek" aria-hidden="true">
      <div class="peek-card timer">
        <span class="muted">{importing ? 'Bringing in your Harvest data' : 'Website redesign · Design'}</span>
        <span class="fig">{importing ? `${Math.round(progress * 100)}%` : peekClock(seconds)}</span>
        <div class="meter">
          <i style={{ width: `${peekBarPercent(seconds, ratio)}%` }} />
        </div>
      </div>
      <div class="peek-card invoice">
        <b>Invoice 1042</b>
        <span class="muted">Northwind Bakery · {peekAmount(locale)}</span> <span class="pill paid">Paid</span>
      </div>
      <div class="peek-card week">
        <svg viewBox="0 0 54 40" width="108" height="80">
          {weekBars(ratio).map((bar) => (
            <rect
              key={bar.x}
              x={bar.x}
              y={bar.y}
              width="7"
              height={bar.height}
              rx="3"
              fill={bar.today ? 'var(--coral)' : 'var(--accent)'}
              opacity={bar.today ? 1 : 0.55}
            />
          ))}
        </svg>
      </div>
    </div>
  );
}

export function WelcomeFrame({ children, progress }: { children: ComponentChildren; progress?: { ratio: number; stepsDone: number } }) {
  return (
    <div class={progress ? 'wel importing' : 'wel'}>
      <OpeningSplash />
      <section class="wel-hero" aria-label="Tolvar">
        <div class="wel-brand">
          <LogoMark class="logo wel-logo" />
          <span>Tolvar</span>
        </div>
        <p class="wel-tag">
          Track your time.
          <br />
          Get paid.
          <br />
          Keep it all on your PC.
        </p>
        <ul class="wel-list">
          <li>
            <Icon name="check" />
            Your data is kept on your PC, not on our servers
          </li>
          <li>
            <Icon name="check" />
            Your Harvest history comes across in minutes
          </li>
        </ul>
        <WelcomePeek progress={progress?.ratio} />
      </section>
      <div class="wel-main">
        <div>{children}</div>
      </div>
    </div>
  );
}

const dataTables = ['clients', 'projects', 'time_entries', 'expenses', 'invoices'] as const;

export function WelcomePage(_props: PageProps) {
  const platform = usePlatform();
  // Any set value opens the import-again variant (the data section passes one).
  const again = Boolean(currentRoute.value.params['again']);
  const [step, setStep] = useState<WelcomeStep>('start');
  const [token, setToken] = useState('');
  const [accounts, setAccounts] = useState<HarvestAccount[]>([]);
  const [chosen, setChosen] = useState('');
  const [runAccount, setRunAccount] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [counts, setCounts] = useState<NotImportable | null>(null);
  const [read, setRead] = useState(false);
  const [reports, setReports] = useState<StepProgress>({});
  const [current, setCurrent] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [stats, setStats] = useState<ImportStats | null>(null);
  const [signingIn, setSigningIn] = useState(false);
  const stopper = useRef<AbortController | null>(null);
  const form = useRef<HTMLFormElement>(null);
  const otherPc = useOtherPcFolder();

  // The first choice takes the focus, so the keyboard starts on the page and not before it.
  useEffect(() => {
    const at = document.activeElement;
    if (at && at !== document.body && !at.matches('main, h1')) return;
    form.current?.querySelector<HTMLElement>('input, select, button')?.focus();
  }, [step]);

  const clientFor = (account: string) =>
    harvestClient({ token: token.trim(), accountId: account, fetch: platform.harvestFetch });

  const takeCounts = async (account: string) => {
    setRunAccount(account);
    try {
      const found = await countNotImportable(clientFor(account));
      setCounts(found);
      setRead(false);
      setStep('ack');
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  const runImport = async () => {
    setStep('importing');
    setError('');
    setStopping(false);
    setReports({});
    setCurrent(null);
    const started = Date.now();
    const controller = new AbortController();
    stopper.current = controller;
    try {
      const result = await runHarvestImport(
        { db: platform.db, clock: platform.clock, client: clientFor(runAccount) },
        (report) => {
          setCurrent(report.step);
          setReports((before) => ({ ...before, [report.step]: report }));
        },
        controller.signal,
      );
      setToken('');
      setFinishing(true);
      const wait = summaryDelay(started, Date.now(), platform.kind, prefersReducedMotion());
      if (wait > 0) await new Promise((done) => setTimeout(done, wait));
      setFinishing(false);
      setStats(result);
      setStep('done');
      bumpDataVersion();
    } catch (failure) {
      bumpDataVersion();
      const next = afterRunFailure(failure, counts !== null, accounts.length);
      if (next.stopped) showToast('Import stopped', { body: errorText(failure) });
      else setError(errorText(failure));
      if (next.step !== 'ack') setCounts(null);
      setStep(next.step);
    }
  };

  const submit = async (e: Event) => {
    e.preventDefault();
    if (busy) return;
    if (step === 'ack') {
      await runImport();
      return;
    }
    if (step === 'pick') {
      setBusy(true);
      setError('');
      await takeCounts(chosen);
      setBusy(false);
      return;
    }
    const trimmed = token.trim();
    if (trimmed === '') {
      setError('Paste your Harvest token first.');
      return;
    }
    setBusy(true);
    setError('');
    try {
      const found = await listHarvestAccounts(trimmed, platform.harvestFetch);
      setAccounts(found);
      const way = stepForAccounts(found.length);
      if (way === 'none') setError('This token has no Harvest accounts. Check that you made it while signed in to Harvest.');
      else if (way === 'counts') await takeCounts(found[0]!.id);
      else {
        setChosen(found[0]!.id);
        setStep('pick');
      }
    } catch (failure) {
      setError(errorText(failure));
    }
    setBusy(false);
  };

  const startEmpty = async () => {
    const done = await runAction(async ({ db }) => {
      await db.tx(async (tx) => {
        await setSetting(tx, 'welcomeDone', true);
        if ((await getSetting<unknown>(tx, 'firstTips', '')) === '') await setSetting(tx, 'firstTips', 'pending');
      });
      return true;
    });
    if (done) await navigate('timesheet');
  };

  const finishWelcome = async () => {
    const done = await runAction(async ({ db }) => {
      await setSetting(db, 'welcomeDone', true);
      return true;
    });
    if (done) await navigate('timesheet');
  };

  const afterSignIn = async () => {
    setSigningIn(false);
    const counted = await runAction(async ({ db }) => {
      const union = dataTables.map((table) => `select count(*) as n from ${table}`).join(' union all ');
      const rows = await db.all<{ n: number }>(union);
      return rows.some((row) => row.n > 0);
    });
    if (counted) await finishWelcome();
  };

  const screen = welcomeScreen({ step, hasStats: stats !== null, hasCounts: counts !== null, otherPcFolder: otherPc.folder });

  // Without the frame, but centred with the margins of its main column.
  if (screen === 'summary')
    return (
      <div class="wel-done">
        <ImportSummary stats={stats!} />
      </div>
    );

  if (screen === 'ack') {
    const items = notComingAcross(counts!);
    return (
      <WelcomeFrame>
        <form class="wel-form" ref={form} onSubmit={submit}>
          <h1>Before we bring it over</h1>
          <p class="muted">Almost everything comes across. A few things Harvest doesn't let any app copy.</p>
          <div class="card pref col">
            <b>What doesn't come across</b>
            <ul class="wel-gaps">
              {items.map((item) => (
                <li key={item.key}>
                  <b>{item.title}</b> {item.text}
                </li>
              ))}
            </ul>
            <label class="check">
              <input type="checkbox" checked={read} onChange={(e) => setRead(e.currentTarget.checked)} />
              I've read what doesn't come across
            </label>
          </div>
          <FormError error={error} />
          <Button type="submit" variant="primary" size="lg" disabled={!read}>
            Start the import
          </Button>
          <small class="muted">{read ? 'Ready when you are.' : 'Tick the box to continue.'}</small>
          <button
            type="button"
            class="link"
            onClick={() => {
              setCounts(null);
              setError('');
              setStep(stepBefore(accounts.length));
            }}
          >
            Back
          </button>
        </form>
      </WelcomeFrame>
    );
  }

  if (screen === 'progress') {
    const rows = progressRows(reports, current, finishing);
    return (
      <WelcomeFrame progress={overallProgress(reports, current, finishing)}>
        <LogoMark class="logo wel-logo" loading={!finishing} progress={finishing ? 1 : undefined} />
        <h1>Bringing in your data</h1>
        <p class="muted">
          Harvest limits how fast data can be read, so big accounts take a few minutes. Everything is saved on this PC.
        </p>
        <div class="imp-prog" aria-live="polite">
          {rows.map((row) => (
            <div key={row.name} class={`prow2 ${row.state}`}>
              <span>{row.name}</span>
              <div class="meter">
                <i style={{ width: `${row.ratio * 100}%` }} />
              </div>
              <span class="num">{row.count}</span>
              {row.state === 'done' ? <Icon name="check" /> : <span />}
            </div>
          ))}
        </div>
        {!finishing && (
          <div class="wel-ways">
            <button
              type="button"
              class="link"
              disabled={stopping}
              onClick={() => {
                setStopping(true);
                stopper.current?.abort();
              }}
            >
              {stopping ? 'Stopping after this batch…' : 'Stop import'}
            </button>
            <small class="muted">What has come across stays. Import again later to finish; nothing is duplicated.</small>
          </div>
        )}
      </WelcomeFrame>
    );
  }

  if (screen === 'connect') {
    return (
      <WelcomeFrame>
        <h1>Connect this PC</h1>
        <ConnectThisPc folder={otherPc.folder!} onCancel={otherPc.clear} onDone={() => void finishWelcome()} />
      </WelcomeFrame>
    );
  }

  return (
    <WelcomeFrame>
      <h1>{again ? 'Import from Harvest again' : 'Welcome to Tolvar'}</h1>
      <p class="muted">
        {again
          ? 'New clients, projects, hours and invoices come in. Anything you changed in Tolvar stays as you left it, and nothing is duplicated.'
          : 'Bring your clients, projects, hours and invoices over from Harvest in one go, or start with a blank timesheet.'}
      </p>
      <form class="wel-form" ref={form} onSubmit={submit}>
        {step === 'pick' ? (
          <FormField label="Which Harvest account?">
            <select aria-label="Harvest account" value={chosen} onChange={(e) => setChosen(e.currentTarget.value)}>
              {accounts.map((account) => (
                <option key={account.id} value={account.id}>
                  {account.name}
                </option>
              ))}
            </select>
          </FormField>
        ) : (
          <FormField
            label="Harvest personal access token"
            hint={
              <>
                In Harvest, open Developers and choose Create new personal access token.{' '}
                <a
                  class="link"
                  href={tokenPage}
                  onClick={(e) => {
                    e.preventDefault();
                    void platform.openUrl(tokenPage);
                  }}
                >
                  Get your token
                </a>
              </>
            }
          >
            <input
              type="password"
              aria-label="Harvest personal access token"
              autocomplete="off"
              placeholder="Paste your token"
              value={token}
              onInput={(e) => {
                setToken(e.currentTarget.value);
                setError('');
              }}
            />
          </FormField>
        )}
        <FormError error={error} />
        <Button type="submit" variant="primary" size="lg" disabled={busy}>
          {busy ? 'Checking your token…' : 'Bring my Harvest data'}
        </Button>
        <small class="muted">Your token is only used for this import. It is never saved.</small>
      </form>
      {!again && (
        <div class="wel-or" role="separator">
          or
        </div>
      )}
      {again ? (
        <button type="button" class="link" onClick={() => void navigate('settings')}>
          Back to Settings
        </button>
      ) : (
        <div class="wel-ways">
          <Button size="lg" onClick={() => void startEmpty()}>
            Start with an empty timesheet
          </Button>
          {platform.syncStore && (
            <button type="button" class="link" onClick={() => void otherPc.pick()}>
              Connect to Tolvar on another PC
            </button>
          )}
          <button type="button" class="link" onClick={() => setSigningIn(true)}>
            Sign in to your Tolvar account
          </button>
          <RestoreBackupCard firstScreen />
          <FormError error={otherPc.error} />
        </div>
      )}
      {signingIn && <SignInDialog onDone={afterSignIn} onClose={() => setSigningIn(false)} />}
    </WelcomeFrame>
  );
}
