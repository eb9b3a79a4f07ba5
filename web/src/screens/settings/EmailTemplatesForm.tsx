// The wording of the four e-mails, one kind shown at a time.

import { useState } from 'preact/hooks';
import { showToast } from '../../app/context';
import { useSettingsForm } from '../../clients';
import { type EmailTemplates, type TemplateKind, defaultEmailTemplates } from '../../invoicing';
import { Button } from '../../kit/components';
import { blankTemplateMessage, emailTemplateLabels, firstBlankTemplate, templateHint } from '../../settings';

export function EmailTemplatesForm({ initial }: { initial: EmailTemplates }) {
  const form = useSettingsForm('emailTemplates', initial);
  const [kind, setKind] = useState<TemplateKind>('invoice');
  const shown = form.value[kind];
  // An edit replaces the kind's whole pair, so subject and message travel together.
  const edit = (patch: Partial<typeof shown>) => form.set({ [kind]: { ...shown, ...patch } } as Partial<EmailTemplates>);

  const save = () => {
    const blank = firstBlankTemplate(form.value);
    if (blank) {
      setKind(blank);
      showToast(blankTemplateMessage(blank), { kind: 'error' });
      return;
    }
    void form.save('Email templates saved');
  };

  return (
    <div class="card pref col">
      <div class="txt">
        <b>Email templates</b>
      </div>
      <label class="field">
        <span>Email</span>
        <select aria-label="Email template" value={kind} onChange={(e) => setKind(e.currentTarget.value as TemplateKind)}>
          {emailTemplateLabels.map(([k, label]) => (
            <option key={k} value={k}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <label class="field">
        <span>Subject</span>
        <input aria-label="Template subject" value={shown.subject} onInput={(e) => edit({ subject: e.currentTarget.value })} />
      </label>
      <label class="field">
        <span>Message</span>
        <textarea aria-label="Template message" rows={7} value={shown.body} onInput={(e) => edit({ body: e.currentTarget.value })} />
        <small>{templateHint(kind)}</small>
      </label>
      <div class="row end">
        <Button onClick={() => form.set({ [kind]: { ...defaultEmailTemplates[kind] } } as Partial<EmailTemplates>)}>Reset to default</Button>
        <Button variant="primary" onClick={save}>
          Save templates
        </Button>
      </div>
    </div>
  );
}
