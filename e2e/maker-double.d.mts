// Types of maker-double.mjs for the page's tests.

export interface MakerDoubleRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: unknown;
}

export type MakerDoubleAnswer =
  | {
      status: number;
      /** A string is sent as HTML text, anything else as JSON. */
      body?: unknown;
      drop?: undefined;
    }
  | { drop: true };

export interface SeededMember {
  email: string;
  role?: 'admin' | 'member';
  status?: 'invited' | 'waiting' | 'active';
}

export interface MakerDouble {
  readonly origin: string;
  readonly port: number;
  readonly requests: MakerDoubleRequest[];
  readonly preflights: number;
  answer(path: string, ...answers: MakerDoubleAnswer[]): void;
  requestsTo(path: string): MakerDoubleRequest[];
  reset(): void;
  now(): number;
  advance(ms: number): void;
  lastCode(email: string): string | undefined;
  seedTeam(owner: string, members?: SeededMember[]): string;
  teamFiles(id: string): Map<string, string>;
  close(): Promise<void>;
}

export function startMakerDouble(options?: { tls?: { key: string | Buffer; cert: string | Buffer } }): Promise<MakerDouble>;
export function closedOrigin(): Promise<string>;
