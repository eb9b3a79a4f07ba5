// Debian's Orca for the window tests: started on the test user's own session bus with
// speech-dispatcher's dummy voice, its debug log read for what it speaks.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './host.mjs';

/** The Orca processes of this user, as Orca itself finds them: "pid command line" each. */
function runningOrcas() {
  const uid = String(process.getuid());
  return readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .flatMap((pid) => {
      try {
        const status = readFileSync(`/proc/${pid}/status`, 'utf8');
        if (!/^Name:\torca$/m.test(status) || status.match(/^Uid:\t(\d+)/m)?.[1] !== uid) return [];
        return [`${pid} ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ').trim()}`];
      } catch {
        return []; // gone
      }
    });
}

/**
 * Orca with a log of what it speaks; answers the lines spoken from a mark on, and a stop(). Orca
 * runs once per user and ends at once beside another: that fails here at once, naming it.
 */
export async function startOrca(user) {
  const others = runningOrcas();
  if (others.length > 0) {
    throw new Error(`Another Orca of this user is running, and Orca runs once per user, so this test cannot start its own: ${others.join('; ')}`);
  }
  const conf = join(user.env.XDG_CONFIG_HOME, 'speech-dispatcher');
  mkdirSync(conf, { recursive: true });
  // The dummy module, playing into libao's null device: nothing is heard, and Orca still hands
  // speech-dispatcher every utterance.
  writeFileSync(join(conf, 'speechd.conf'), 'AddModule "dummy" "sd_dummy" ""\nDefaultModule dummy\nAudioOutputMethod "libao"\n');
  writeFileSync(join(user.home, '.libao'), 'default_driver=null\n');
  const prefs = join(user.home, 'orca');
  mkdirSync(prefs);
  const log = join(user.home, 'orca-debug.log');
  // Orca writes its log through a buffer that fills slowly at quiet moments; a terminal's is line
  // by line, so Orca writes to the terminal `script` gives it, and `script` copies it to the log.
  const orca = spawn('script', ['-qfec', `exec orca -u '${prefs}' --debug-file /dev/tty`, log], { env: user.env, stdio: ['pipe', 'ignore', 'pipe'], detached: true });
  let said = '';
  orca.stderr.on('data', (d) => (said += d));
  let ended = null;
  const exited = new Promise((r) => orca.once('exit', r).once('error', r)).then((how) => (ended = how ?? 'ended'));
  const spoken = () =>
    existsSync(log)
      ? [...readFileSync(log, 'utf8').matchAll(/SPEECH OUTPUT: '(.*)'\{/g)].map((m) => m[1])
      : [];
  // `script` starts Orca in a session of its own: Orca is ended first, by its own process group,
  // and gone before the next Orca starts, which would refuse to run beside it.
  const inner = () => {
    try {
      return Number(readFileSync(`/proc/${orca.pid}/task/${orca.pid}/children`, 'utf8').trim().split(' ')[0]) || null;
    } catch {
      return null;
    }
  };
  const stop = async () => {
    const reader = inner();
    for (const signal of ['SIGTERM', 'SIGKILL']) {
      for (const group of [reader, orca.pid]) {
        try {
          if (group) process.kill(-group, signal);
        } catch {}
      }
      const gone = until('Orca gone', () => !reader || !existsSync(`/proc/${reader}`), 3000).catch(() => false);
      await Promise.all([gone, Promise.race([exited, new Promise((r) => setTimeout(r, 3000))])]);
    }
    orca.stderr.destroy();
  };
  try {
    await until("Orca's start", () => {
      if (ended !== null) {
        const others = runningOrcas();
        throw new Error(`Orca ended before it spoke (${ended}): ${said.trim() || 'it said nothing'}${others.length ? `; Orca of this user running: ${others.join('; ')}` : ''}`);
      }
      return spoken().includes('Screen reader on.');
    });
  } catch (e) {
    await stop();
    throw e;
  }
  return { spoken, stop, log };
}
