// The settings sections built from the cards: the business, invoices and
// e-mail, time tracking, features, and tasks and categories.

import { usePlatform, useData } from '../app/context';
import { getEmailTemplates } from '../invoicing/mail/templates';
import { getBusiness, getInvoiceDefaults, getInvoiceLook, getTimerSettings, getWeekStartsOn } from '../lib/settings';
import { TimeOffCard } from '../tracking/provides';
import { BusinessForm } from './BusinessForm';
import { EmailSendingCard } from './EmailSendingCard';
import { EmailTemplatesForm } from './EmailTemplatesForm';
import { FeaturesCards } from './FeaturesCards';
import { InvoiceDefaultsForm } from './InvoiceDefaultsForm';
import { InvoiceLookForm } from './InvoiceLookForm';
import { InvoiceWordingCard } from './InvoiceWordingCard';
import { RepeatingEntriesCard } from './RepeatingEntriesCard';
import { TasksAndCategoriesCards } from './TasksAndCategoriesCards';
import { TimeAndFormatsCards } from './TimeAndFormatsCards';
import { TimerCards } from './TimerCards';

export function BusinessSections() {
  const { data } = useData(async (p) => ({
    business: await getBusiness(p.db),
    defaults: await getInvoiceDefaults(p.db),
    look: await getInvoiceLook(p.db),
    templates: await getEmailTemplates(p.db),
  }));
  if (!data) return null;
  return (
    <>
      <div class="settings-cards">
        <h2>Your business</h2>
        <BusinessForm initial={data.business} />
        <InvoiceDefaultsForm initial={data.defaults} />
      </div>
      <div class="settings-cards">
        <h2>Invoices and email</h2>
        <InvoiceLookForm initial={data.look} business={data.business} />
        <EmailTemplatesForm initial={data.templates} />
        <InvoiceWordingCard />
        <EmailSendingCard />
      </div>
    </>
  );
}

export function TimeSections() {
  const platform = usePlatform();
  const { data } = useData(async (p) => ({
    timer: await getTimerSettings(p.db),
    weekStartsOn: await getWeekStartsOn(p.db),
    currency: (await getBusiness(p.db)).currency,
  }));
  if (!data) return null;
  return (
    <div class="settings-cards">
      <h2>Time tracking</h2>
      <TimerCards timer={data.timer} weekStartsOn={data.weekStartsOn} />
      <TimeOffCard today={platform.clock.today()} />
      <RepeatingEntriesCard />
      <h2 id="prefs">Time and formats</h2>
      <TimeAndFormatsCards currency={data.currency} />
    </div>
  );
}

export function FeatureAndListSections() {
  return (
    <>
      <div class="settings-cards">
        <h2>Features</h2>
        <FeaturesCards />
      </div>
      <div class="settings-cards">
        <h2>Tasks and expense categories</h2>
        <TasksAndCategoriesCards />
      </div>
    </>
  );
}
