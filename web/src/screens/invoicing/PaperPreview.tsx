// The invoice or estimate as a sheet of paper, laid out like its PDF. It only
// draws: the caller passes the totals, and nothing here writes.

import { useEffect, useState } from 'preact/hooks';
import { dataVersion, platformSignal } from '../../app/context';
import { formatDate } from '../../lib/days';
import { formatMoney, formatQuantity, formatRatePart } from '../../lib/money';
import {
  type Business,
  type InvoiceLabels,
  type InvoiceLook,
  defaultInvoiceLabels,
  defaultInvoiceLook,
  getInvoiceLabels,
  getInvoiceLook,
  invoiceTitle,
} from '../../lib/settings';
import type { DbHandle, PlatformFiles } from '../../platform/types';
import { isClickablePaymentLink } from '../../invoicing';
import { type PaymentTerm, isPaymentTerm, paymentTermLabel } from '../../clients';
import type { InvoiceTotals } from '../../invoicing';

export interface PaperLine {
  description: string;
  quantity: number;
  unitCents: number;
  amountCents: number;
  kind: string;
}

export interface PaperDoc {
  kind: 'invoice' | 'estimate';
  number?: string;
  issueDate: string;
  dueDate?: string | null;
  subject?: string;
  purchaseOrder?: string;
  clientName?: string;
  clientAddress?: string;
  currency: string;
  lines: readonly PaperLine[];
  totals: InvoiceTotals;
  tax1Name?: string | null;
  tax1Rate?: number | null;
  tax2Name?: string | null;
  tax2Rate?: number | null;
  discountRate?: number | null;
  notes?: string;
  paymentLink?: string;
  paymentTerm?: PaymentTerm | string | null;
  paid?: boolean;
}

export type PaperBusiness = Pick<Business, 'name' | 'address' | 'email' | 'phone' | 'taxId' | 'logoPath'>;

export interface PaperPreviewProps {
  doc: PaperDoc;
  business: PaperBusiness;
  look?: InvoiceLook;
  labels?: InvoiceLabels;
}


/** "Hours" while every line is time (or there are none), else "Qty", unless the look fixes it. */
export function quantityHeading(look: InvoiceLook, lines: readonly PaperLine[]): string {
  if (look.qtyLabel === 'hours') return 'Hours';
  if (look.qtyLabel === 'quantity') return 'Qty';
  return lines.every((line) => line.kind === 'Service') ? 'Hours' : 'Qty';
}

function rateText(rate: number): string {
  return ` ${formatRatePart(rate)}`;
}

export interface PaperSheetProps extends PaperPreviewProps {
  look: InvoiceLook;
  labels: InvoiceLabels;
  logoUrl: string | null;
}

/** The sheet itself, from settled look, labels and logo. */
export function PaperSheet({ doc, business, look, labels, logoUrl }: PaperSheetProps) {
  const estimate = doc.kind === 'estimate';
  const money = (cents: number) => formatMoney(cents, doc.currency);
  const word = (label: keyof InvoiceLabels, estimateText: string) => (estimate ? estimateText : labels[label]);
  const totals = doc.totals;
  const term = !estimate && isPaymentTerm(doc.paymentTerm) && doc.paymentTerm !== 'custom' ? doc.paymentTerm : null;
  const discountRate = doc.discountRate ?? 0;
  const taxes = [
    [doc.tax1Name, doc.tax1Rate, totals.tax1],
    [doc.tax2Name, doc.tax2Rate, totals.tax2],
  ] as const;
  const balance = Math.max(0, totals.balance);
  const link = doc.paymentLink ?? '';
  const showLink = !estimate && !doc.paid && link !== '' && totals.balance > 0;
  const notes = doc.notes ?? '';
  return (
    <div class="paper" role="document" aria-label={`${estimate ? 'Estimate' : 'Invoice'} preview`}>
      <div class="ph">
        <div class="title" style={{ color: look.accent || undefined }}>
          {estimate ? 'ESTIMATE' : invoiceTitle(look)}
        </div>
        <div class="from">
          {logoUrl && <img src={logoUrl} alt="" />}
          {business.name ? (
            <b>{business.name}</b>
          ) : (
            <span class="name missing" title="Add it in Settings > Your business">
              Your business name (add it in Settings)
            </span>
          )}
          {business.address && <div>{business.address}</div>}
          {business.email && <div>{business.email}</div>}
          {business.phone && <div>{business.phone}</div>}
          {business.taxId && <div>Tax ID {business.taxId}</div>}
        </div>
      </div>
      <div class="ph meta">
        <div>
          <small class="to">{estimate ? 'PREPARED FOR' : labels.billTo.toUpperCase()}</small>
          <div>
            <b>{doc.clientName ?? ''}</b>
          </div>
          {doc.clientAddress && <div class="addr">{doc.clientAddress}</div>}
        </div>
        <div class="r">
          <small>{word('invoiceNo', 'Estimate')}</small>
          <div>{doc.number ?? ''}</div>
          <div>
            <small>{word('issued', 'Issued')}</small> {formatDate(doc.issueDate)}
          </div>
          {doc.dueDate && (
            <div>
              <small>{word('due', 'Valid until')}</small> {formatDate(doc.dueDate)}
            </div>
          )}
          {term && (
            <div>
              <small>{labels.terms}</small> {paymentTermLabel(term)}
            </div>
          )}
          {doc.purchaseOrder && (
            <div>
              <small>{labels.po}</small> {doc.purchaseOrder}
            </div>
          )}
        </div>
      </div>
      {doc.subject && <p class="subject"><b>{doc.subject}</b></p>}
      <table>
        <thead>
          <tr>
            <th>{word('description', 'Description')}</th>
            <th>{quantityHeading(look, doc.lines)}</th>
            <th>{word('rate', 'Rate')}</th>
            <th>{word('amount', 'Amount')}</th>
          </tr>
        </thead>
        <tbody>
          {doc.lines.length === 0 ? (
            <tr>
              <td colSpan={4} class="empty">
                {estimate ? 'Add a line to see it here.' : 'Pick some hours or add a line.'}
              </td>
            </tr>
          ) : (
            doc.lines.map((line, at) => {
              const [head = '', ...rest] = line.description.split('\n');
              return (
                <tr key={at}>
                  <td>
                    {head || 'Untitled line'}
                    {rest.length > 0 && <span class="sub">{rest.join(' · ')}</span>}
                  </td>
                  <td>{formatQuantity(line.quantity)}</td>
                  <td>{line.unitCents === 0 ? 'No charge' : money(line.unitCents)}</td>
                  <td>{money(line.amountCents)}</td>
                </tr>
              );
            })
          )}
        </tbody>
      </table>
      <div class="totals">
        <div>
          <span>{word('subtotal', 'Subtotal')}</span>
          <span>{money(totals.subtotal)}</span>
        </div>
        {totals.discount > 0 && (
          <div>
            <span>
              {word('discount', 'Discount')}
              {rateText(discountRate)}
            </span>
            <span>-{money(totals.discount)}</span>
          </div>
        )}
        {taxes.map(([name, rate, amount], at) =>
          rate != null && rate !== 0 ? (
            <div key={at}>
              <span>
                {name || 'Tax'}
                {rateText(rate)}
              </span>
              <span>{money(amount)}</span>
            </div>
          ) : null,
        )}
        {!estimate && totals.paid > 0 && (
          <div>
            <span>{labels.paid}</span>
            <span>-{money(totals.paid)}</span>
          </div>
        )}
        <div class="grand">
          <span>
            {estimate ? 'Estimate total' : labels.amountDue} ({doc.currency})
          </span>
          <span>{money(estimate ? totals.total : balance)}</span>
        </div>
      </div>
      {!estimate && doc.paid && <div class="stamp">PAID</div>}
      {showLink && (
        <p class="paylink">
          {labels.payOnline}:{' '}
          {isClickablePaymentLink(link) ? (
            <a href={link} target="_blank" rel="noopener noreferrer">
              {link}
            </a>
          ) : (
            link
          )}
        </p>
      )}
      {notes && <div class="note">{notes}</div>}
      {look.footerText.trim() !== '' && <div class="look-footer">{look.footerText}</div>}
    </div>
  );
}

export interface LogoReadPlatform {
  files?: Pick<PlatformFiles, 'readBytes'>;
  makeUrl?: (blob: Blob) => string;
  revokeUrl?: (url: string) => void;
}

/**
 * Reads the logo and hands its picture address to `onUrl`; the function it
 * answers releases the address and makes a read still under way count for
 * nothing.
 */
export function startLogoRead(path: string | null, platform: LogoReadPlatform, onUrl: (url: string | null) => void): () => void {
  const { files, makeUrl, revokeUrl } = platform;
  if (!path || !files || !makeUrl) {
    onUrl(null);
    return () => {};
  }
  let live = true;
  let made: string | null = null;
  files.readBytes(path).then(
    (bytes) => {
      if (!live) return;
      const type = bytes[0] === 137 && bytes[1] === 80 ? 'image/png' : 'image/jpeg';
      made = makeUrl(new Blob([bytes as Uint8Array<ArrayBuffer>], { type }));
      onUrl(made);
    },
    () => {
      if (live) onUrl(null);
    },
  );
  return () => {
    live = false;
    if (made !== null) revokeUrl?.(made);
  };
}

function pageUrls(): Pick<LogoReadPlatform, 'makeUrl' | 'revokeUrl'> {
  if (typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') return {};
  return { makeUrl: (blob) => URL.createObjectURL(blob), revokeUrl: (url) => URL.revokeObjectURL(url) };
}

export function useLogoUrl(path: string | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  const files = platformSignal.value?.files;
  useEffect(() => {
    setUrl(null);
    return startLogoRead(path, { files, ...pageUrls() }, setUrl);
  }, [path, files]);
  return url;
}

/** A stored setting read again after each data change; a failed read keeps what was there. */
function useStored<T>(given: T | undefined, fallback: T, read: (db: DbHandle) => Promise<T>): T {
  const [stored, setStored] = useState<T>(fallback);
  const db = platformSignal.value?.db;
  const version = dataVersion.value;
  useEffect(() => {
    if (given !== undefined || !db) return;
    let live = true;
    read(db).then(
      (value) => {
        if (live) setStored(value);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [given === undefined, db, version]);
  return given ?? stored;
}

export function useInvoiceLook(look?: InvoiceLook): InvoiceLook {
  return useStored(look, defaultInvoiceLook, getInvoiceLook);
}

export function useInvoiceLabels(labels?: InvoiceLabels): InvoiceLabels {
  return useStored(labels, defaultInvoiceLabels, getInvoiceLabels);
}

export function PaperPreview({ doc, business, look, labels }: PaperPreviewProps) {
  const usedLook = useInvoiceLook(look);
  const usedLabels = useInvoiceLabels(labels);
  const logoUrl = useLogoUrl(business.logoPath);
  return <PaperSheet doc={doc} business={business} look={usedLook} labels={usedLabels} logoUrl={logoUrl} />;
}
