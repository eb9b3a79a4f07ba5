// The settings route: the business and invoice forms, the time, format and
// feature cards, the lists of tasks and categories, the Integrations section
// and the data section with sync and backups. A section parameter scrolls to
// its part.

import { useEffect, useRef } from 'preact/hooks';
import { CsvImportCard, IntegrationsSettings } from '../reports/provides';
import type { PageProps } from '../shell/registry';
import { SyncCard } from '../sync/provides';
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
