// Switches that hide whole parts of the program; nothing is deleted.

import { runAction, useData } from '../../app/context';
import { Switch } from '../../kit/components';
import { getModules, setModules } from '../../lib/settings';
import { featureSwitches } from '../../settings';

export function FeaturesCards() {
  const { data } = useData((p) => getModules(p.db));
  if (!data) return null;
  return (
    <>
      {featureSwitches.map(([key, label, text]) => (
        <div class="card pref" key={key}>
          <div class="txt">
            <b>{label}</b>
            <p>{text}</p>
          </div>
          <Switch on={data[key]} label={`Show ${label}`} onChange={(on) => void runAction((p) => setModules(p.db, { [key]: on }))} />
        </div>
      ))}
      <p class="muted settings-note">Turning a feature off hides it. Nothing is deleted, and turning it back on brings everything back.</p>
    </>
  );
}
