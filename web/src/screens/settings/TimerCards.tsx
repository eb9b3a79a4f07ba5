// The timer's shortcut, idle question and tray, and the first day of the week.
// They only store settings; the desktop glue follows each change.

import { runAction } from '../../app/context';
import { Segmented, Switch } from '../../kit/components';
import { type TimerSettings, setSetting } from '../../lib/settings';
import { idleChoices, updateTimerSettings } from '../../settings';

const setTimer = (patch: Partial<TimerSettings>) => void runAction((p) => updateTimerSettings(p.db, patch));

export function TimerCards({ timer, weekStartsOn }: { timer: TimerSettings; weekStartsOn: number }) {
  return (
    <>
      <h2 class="settings-sub">Timer</h2>
      <div class="card pref">
        <div class="txt">
          <b>Start or stop the timer from anywhere</b>
          <p>A global shortcut that works even when Tolvar is minimized.</p>
        </div>
        <span class="row keys">
          <kbd class="kbd">Ctrl</kbd> + <kbd class="kbd">Alt</kbd> + <kbd class="kbd">T</kbd>
        </span>
        <Switch on={timer.hotkeyOn !== false} label="Global shortcut" onChange={(on) => setTimer({ hotkeyOn: on })} />
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Ask about idle time</b>
          <p>When you come back to your PC, Tolvar asks whether to keep the time you were away.</p>
        </div>
        <select aria-label="Idle time" value={String(timer.idleMinutes)} onChange={(e) => setTimer({ idleMinutes: Number(e.currentTarget.value) })}>
          {idleChoices.map(([n, text]) => (
            <option key={n} value={String(n)}>
              {text}
            </option>
          ))}
        </select>
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Keep running in the system tray</b>
          <p>
            Closing the window while a timer runs keeps Tolvar in the tray. Open the tray icon's menu to bring the window back or control the
            timer.
          </p>
        </div>
        <Switch on={timer.trayOn !== false} label="System tray" onChange={(on) => setTimer({ trayOn: on })} />
      </div>
      <div class="card pref">
        <div class="txt">
          <b>Weeks start on</b>
          <p>For the week view and reports.</p>
        </div>
        <Segmented
          label="Weeks start on"
          value={weekStartsOn === 0 ? 0 : 1}
          options={[
            [1, 'Monday'],
            [0, 'Sunday'],
          ]}
          onChange={(v) => void runAction((p) => setSetting(p.db, 'weekStartsOn', v))}
        />
      </div>
    </>
  );
}
