// The Settings page's panes built from the cards: time tracking, the business,
// invoices and e-mail, tasks and categories, and features. The page loads what
// the forms start from and hands it down.

import type { EmailTemplates } from '../../invoicing';
import type { Business, InvoiceDefaults, InvoiceLook, TimerSettings } from '../../lib/settings';
import { IntegrationsSettings } from '../reports/shared';
import { TimeOffCard } from '../tracking/shared';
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

export function TimeSection({ timer, weekStartsOn, today, currency }: { timer: TimerSettings; weekStartsOn: number; today: string; currency: string }) {
  return (
    <div class="settings-cards">
      <TimerCards timer={timer} weekStartsOn={weekStartsOn} />
      <RepeatingEntriesCard />
      <TimeOffCard today={today} />
      <h2 id="prefs">Time and formats</h2>
      <TimeAndFormatsCards currency={currency} />
    </div>
  );
}

export function BusinessSection({ business, invoice }: { business: Business; invoice: InvoiceDefaults }) {
  return (
    <div class="settings-cards">
      <h2>Your business</h2>
      <BusinessForm initial={business} />
      <h2>Invoices and payments</h2>
      <InvoiceDefaultsForm initial={invoice} />
    </div>
  );
}

export function InvoicesSection({ look, business, templates }: { look: InvoiceLook; business: Business; templates: EmailTemplates }) {
  return (
    <div class="settings-cards">
      <h2>Invoice look</h2>
      <InvoiceLookForm initial={look} business={business} />
      <InvoiceWordingCard />
      <EmailSendingCard />
      <EmailTemplatesForm initial={templates} />
    </div>
  );
}

export function ListsSection() {
  return (
    <div class="settings-cards">
      <h2>Tasks and expense categories</h2>
      <TasksAndCategoriesCards />
    </div>
  );
}

export function FeaturesSection() {
  return (
    <>
      <div class="settings-cards">
        <h2>Features</h2>
        <FeaturesCards />
      </div>
      <IntegrationsSettings />
    </>
  );
}
