// The four e-mails the program writes, as templates of a subject and a body
// with words in braces that sending fills in. The user's own wording (setting
// `emailTemplates`) replaces a kind's default as a whole.

import { getSetting } from '../../lib/settings';
import type { DbHandle } from '../../platform/types';

export type TemplateKind = 'invoice' | 'reminder' | 'thanks' | 'estimate';

export interface EmailTemplate {
  subject: string;
  body: string;
}

export type EmailTemplates = Record<TemplateKind, EmailTemplate>;

export const templateKinds: readonly TemplateKind[] = ['invoice', 'reminder', 'thanks', 'estimate'];

export const defaultEmailTemplates: Readonly<EmailTemplates> = {
  invoice: {
    subject: 'Invoice {number} from {business}',
    body: 'Hi {contact},\n\nHere is invoice {number} for {amount}, due {due_date}.{payment_line}\n\nThank you,\n{business}',
  },
  reminder: {
    subject: 'Reminder: invoice {number} is overdue',
    body:
      'Hi {contact},\n\nA quick reminder that invoice {number} for {amount} was due on {due_date}.' +
      '{payment_line}\n\nThank you,\n{business}',
  },
  thanks: {
    subject: 'Thank you for your payment',
    body: 'Hi {contact},\n\nThank you for paying invoice {number}. We received {amount}.\n\n{business}',
  },
  estimate: {
    subject: 'Estimate {number} from {business}',
    body: 'Hi {contact},\n\nHere is estimate {number} for {amount}. Let me know if you have any questions.{accept_line}\n\n{business}',
  },
};

function isTemplate(value: unknown): value is EmailTemplate {
  if (typeof value !== 'object' || value === null) return false;
  const { subject, body } = value as Record<string, unknown>;
  return typeof subject === 'string' && typeof body === 'string';
}

/** The defaults, with each kind the user stored in its place; a stored entry that is no template is passed over. */
export async function getEmailTemplates(db: DbHandle): Promise<EmailTemplates> {
  const stored = await getSetting<unknown>(db, 'emailTemplates', {});
  const result = { ...defaultEmailTemplates };
  if (typeof stored !== 'object' || stored === null) return result;
  for (const kind of templateKinds) {
    const entry = (stored as Record<string, unknown>)[kind];
    if (isTemplate(entry)) result[kind] = { subject: entry.subject, body: entry.body };
  }
  return result;
}

/** The placeholders sending fills; an empty value still replaces its word. */
export type TemplateValues = Readonly<Record<string, string>>;

/**
 * Replaces each known placeholder by its value in one pass, so a value that
 * itself holds a placeholder stays as written; unknown words keep their braces.
 */
export function fillTemplate(template: string, values: TemplateValues): string {
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, word: string) =>
    Object.prototype.hasOwnProperty.call(values, word) ? (values[word] ?? '') : whole,
  );
}

/**
 * The subject and body of one message. Without a business name the subject
 * loses its dangling "from"; an accept link the user's template has no place
 * for goes in before the closing lines.
 */
export function fillMessage(template: EmailTemplate, values: TemplateValues): EmailTemplate {
  let subject = fillTemplate(template.subject, values);
  if ((values.business ?? '') === '') subject = subject.replace(/\s*\bfrom\s*$/, '').trim();
  let body = fillTemplate(template.body, values);
  const acceptLine = values.accept_line ?? '';
  if (acceptLine !== '' && !template.body.includes('{accept_line}')) {
    const at = body.lastIndexOf('\n\n');
    body = at > 0 ? body.slice(0, at) + acceptLine + body.slice(at) : body + acceptLine;
  }
  return { subject, body };
}

/** "{payment_line}": the link on its own paragraph. */
export function paymentLineText(link: string): string {
  return `\n\nYou can pay online here: ${link}`;
}

/** "{accept_line}": the estimate's accept link on its own paragraph. */
export function acceptLineText(link: string): string {
  return `\n\nAccept or decline it online: ${link}`;
}
