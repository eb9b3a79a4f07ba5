// Accept links of estimates: the maker's service gives a sent estimate a page
// where the client accepts or declines it, and the program asks now and then
// which estimates were answered.

import type { EstimateAnswer } from '../../frame/registry';
import type { Clock, DbHandle, Platform } from '../../platform/types';
import { apiBase } from '../../lib/config';
import { getAccount } from '../../service/account';
import { setEstimateState } from '../estimates';
import { type ServiceFetch, postJson, trimBase } from '../../service/maker';

export type { EstimateAnswer };

export interface ServiceAnswer {
  code: string;
  answer: string;
  name: string;
  at: number;
}

export interface EstimateLinkClient {
  create(number: string, business: string): Promise<{ code: string; url: string }>;
  answers(codes: readonly string[]): Promise<ServiceAnswer[]>;
}

export function createEstimateLinkClient(base: string, token: string, fetch: ServiceFetch): EstimateLinkClient {
  const root = trimBase(base);
  const call = async (path: string, body: unknown): Promise<unknown> => {
    const response = await postJson(fetch, root + path, token, body);
    if (!response.ok) throw new Error(`Tolvar's server answered ${response.status}.`);
    return JSON.parse(await response.text()) as unknown;
  };
  return {
    async create(number, business) {
      const answer = (await call('/estimates/link', { number, business })) as Record<string, unknown> | null;
      return { code: String(answer?.code ?? ''), url: String(answer?.url ?? '') };
    },
    async answers(codes) {
      const answer = (await call('/estimates/answers', { codes })) as { answers?: unknown } | null;
      return Array.isArray(answer?.answers) ? (answer.answers as ServiceAnswer[]) : [];
    },
  };
}

/**
 * The estimate's accept link, asked for once and kept for good. Any failure
 * answers null: the e-mail then goes out without the line.
 */
export async function ensureAcceptUrl(
  db: DbHandle,
  links: EstimateLinkClient,
  estimateId: number,
  number: string,
  business: string,
): Promise<string | null> {
  try {
    const [row] = await db.all<{ accept_url: string | null }>('select accept_url from estimates where id = ?', [estimateId]);
    if (row === undefined) return null;
    if (row.accept_url) return row.accept_url;
    const { code, url } = await links.create(number, business);
    if (code === '' || url === '') return null;
    await db.run('update estimates set accept_code = ?, accept_url = ? where id = ?', [code, url, estimateId]);
    return url;
  } catch {
    return null;
  }
}

/**
 * Records the answers the service has for sent estimates still waiting, in the
 * service's order. An estimate the user moved on meanwhile keeps its state.
 */
export async function pollEstimateAnswers(db: DbHandle, clock: Clock, links: EstimateLinkClient): Promise<EstimateAnswer[]> {
  const waiting = await db.all<{ id: number; number: string; client: string; accept_code: string }>(
    "select e.id, e.number, c.name as client, e.accept_code from estimates e join clients c on c.id = e.client_id " +
      "where e.accept_code is not null and e.accept_code <> '' and e.state = 'sent' and e.answered_at is null",
  );
  if (waiting.length === 0) return [];
  const byCode = new Map(waiting.map((row) => [row.accept_code, row]));
  const answers = await links.answers(waiting.map((row) => row.accept_code));
  const recorded: EstimateAnswer[] = [];
  for (const item of answers) {
    const estimate = byCode.get(String(item?.code));
    const answer = item?.answer;
    if (!estimate || (answer !== 'accepted' && answer !== 'declined')) continue;
    const name = typeof item.name === 'string' ? item.name : '';
    const at = typeof item.at === 'number' && Number.isFinite(item.at) ? item.at : null;
    const done = await db.tx(async (tx) => {
      const [now] = await tx.all<{ state: string; answered_at: number | null }>(
        'select state, answered_at from estimates where id = ?',
        [estimate.id],
      );
      if (now?.state !== 'sent' || now.answered_at != null) return false;
      await setEstimateState(tx, clock, estimate.id, answer);
      await tx.run('update estimates set answered_by = ?, answered_at = ? where id = ?', [name, at, estimate.id]);
      return true;
    });
    if (done) recorded.push({ id: estimate.id, number: estimate.number, client: estimate.client, answer, name });
  }
  return recorded;
}

/**
 * The estimate-link client of the signed-in account, or null when nobody is
 * signed in. Kept here rather than with the sending, so the start's check for
 * answers loads no mail or document code.
 */
export async function getEstimateLinkClient(
  platform: Pick<Platform, 'db' | 'accountStore' | 'harvestFetch'>,
): Promise<EstimateLinkClient | null> {
  const account = await getAccount({ db: platform.db, store: platform.accountStore });
  return account ? createEstimateLinkClient(apiBase, account.token, platform.harvestFetch) : null;
}
