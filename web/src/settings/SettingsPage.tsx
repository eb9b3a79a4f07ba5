// The settings route: the business and invoice forms, the time, format and
// feature cards, the lists of tasks and categories, the Integrations section
// and the backups. A section parameter scrolls to its part.

import { IntegrationsSettings } from '../reports/provides';
import type { PageProps } from '../shell/registry';
import { BackupPlaceCard } from './BackupPlaceCard';
import { RestoreBackupCard } from './RestoreBackupCard';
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
      <div class="settings-cards">
        <BackupPlaceCard />
        <div>
          <RestoreBackupCard />
        </div>
      </div>
    </>
  );
}
