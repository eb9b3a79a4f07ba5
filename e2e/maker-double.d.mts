// Types of maker-double.mjs for the page's tests.

export interface MakerDoubleRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

export interface MakerDoubleAnswer {
  status: number;
  /** A string is sent as HTML text, anything else as JSON. */
  body?: unknown;
}

export interface MakerDouble {
  readonly origin: string;
  readonly requests: MakerDoubleRequest[];
  answer(path: string, ...answers: MakerDoubleAnswer[]): void;
  requestsTo(path: string): MakerDoubleRequest[];
  reset(): void;
  close(): Promise<void>;
}

export function startMakerDouble(): Promise<MakerDouble>;
export function closedOrigin(): Promise<string>;
