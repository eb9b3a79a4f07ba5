// The settings route: the business and invoice forms, the time, format and
// feature cards, the lists of tasks and categories, the Integrations section
// and the data section with sync and backups. A section parameter scrolls to
// its part.

import { useEffect, useRef } from 'preact/hooks';
import { usePlatform } from '../app/context';
import { CsvImportCard, IntegrationsSettings } from '../reports/provides';
import type { PageProps } from '../shell/registry';
import { SyncCard, TeamSettings } from '../sync/provides';
import { BackupPlaceCard } from './BackupPlaceCard';
import { RestoreBackupCard } from './RestoreBackupCard';
import { scrollIntoViewSoon } from './scroll';
import { BusinessSections, FeatureAndListSections, TimeSections } from './SettingsSections';

export function SettingsPage({ params }: PageProps) {
  return (
    <>
      <div class="page-head">
        <h1>Settings</h1>
      </div>
      <BusinessSections />
      <TimeSections />
      <FeatureAndListSections />
      <IntegrationsSettings />
      <DataSection scroll={params.section === 'data'} />
      <TeamSection scroll={params.section === 'team'} />
    </>
  );
}

function DataSection({ scroll }: { scroll: boolean }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (scroll) scrollIntoViewSoon(heading.current);
  }, [scroll]);
  return (
    <div class="settings-cards">
      <h2 id="data" ref={heading}>
        Your data
      </h2>
      <SyncCard />
      <BackupPlaceCard />
      <div>
        <RestoreBackupCard />
      </div>
      <CsvImportCard />
    </div>
  );
}

/** Only a platform that keeps a team record can be on a team. */
function TeamSection({ scroll }: { scroll: boolean }) {
  const platform = usePlatform();
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    if (scroll) scrollIntoViewSoon(heading.current);
  }, [scroll]);
  if (!platform.teamStore) return null;
  return (
    <div class="settings-cards">
      <h2 id="team" ref={heading}>
        Team
      </h2>
      <TeamSettings />
    </div>
  );
}
