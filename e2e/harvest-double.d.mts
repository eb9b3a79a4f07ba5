// Types of harvest-double.mjs for the page's tests.

export { HARVEST_API_ORIGIN, HARVEST_ID_ORIGIN, harvestRouting } from './harvest-routing.mjs';

export interface HarvestDoubleRequest {
  method: string;
  path: string;
  query: [string, string][];
  headers: Record<string, string | string[] | undefined>;
}

export type HarvestDoubleFault =
  | { status: number; retryAfter?: string; body?: unknown }
  | { drop: true }
  | { cut: true }
  | { body: string };

export type HarvestDoubleList = unknown[] | ((params: URLSearchParams) => unknown[]);

export interface HarvestDoubleData {
  token?: string;
  accounts?: { id: number | string; name?: string; product?: string }[];
  user?: unknown;
  company?: unknown;
  lists?: Record<string, HarvestDoubleList>;
  other?: Record<string, unknown>;
}

export interface HarvestDouble {
  readonly origin: string;
  pageSize: number;
  linkOrigin: string;
  readonly requests: HarvestDoubleRequest[];
  seed(data: HarvestDoubleData): void;
  fault(match: string, ...answers: HarvestDoubleFault[]): void;
  requestsTo(path: string, method?: string): HarvestDoubleRequest[];
  close(): Promise<void>;
}

export function startHarvestDouble(): Promise<HarvestDouble>;
