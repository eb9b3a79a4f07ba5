// A computer of the sync harness as the page sees it on a team: its service
// calls go to the maker's double, its team record and account are in memory.
import { writeFile } from 'node:fs/promises';
import type { MakerDouble } from '../../../e2e/maker-double.mjs';
import { memoryAccountStore } from '../adapters/browser';
import type { AccountStore, FetchResponse, Platform, PlatformFiles, SqlParam, SyncStore, TeamRecord as StoredRecord } from '../platform/types';
import { apiBase } from '../lib/config';
import { startSignIn, verifySignIn } from '../service/account';
import { teamContext } from './context';
import type { SyncDevice } from './harness-testing';
import type { TeamContext, TeamRecord } from './team';

export interface TeamPc {
  device: SyncDevice;
  platform: Platform;
  ctx: TeamContext;
  team: { record: StoredRecord | null };
  accountStore: AccountStore;
  notified: string[];
  signIn(email: string): Promise<void>;
  record(): TeamRecord | null;
}

/** A harness computer as the page sees it, its service calls going to the double. */
export function teamPc(device: SyncDevice, maker: MakerDouble): TeamPc {
  const team = { record: null as StoredRecord | null };
  const teamStore = {
    load: async () => (team.record === null ? null : structuredClone(team.record)),
    save: async (record: StoredRecord | null) => void (team.record = record === null ? null : structuredClone(record)),
  };
  const accountStore = memoryAccountStore();
  const unused = () => Promise.reject(new Error('Not used here.'));
  const files = { ...device.context.files, writeBytes: unused, writeText: unused, copyIn: unused, reveal: unused } as PlatformFiles;
  // sql.js keeps VACUUM INTO to itself: the backup is the engine's image written to the path.
  const db = {
    ...device.db,
    run: async (sql: string, params?: readonly SqlParam[]) => {
      if (sql !== 'VACUUM INTO ?') return device.db.run(sql, params);
      await writeFile(String(params![0]), device.image());
      return { changes: 0, lastId: 0 };
    },
  } as Platform['db'];
  const notified: string[] = [];
  const platform = {
    kind: 'hosted',
    db,
    files,
    clock: device.clock,
    syncStore: device.store as unknown as SyncStore,
    teamStore,
    accountStore,
    harvestFetch: (url: string, options?: RequestInit) =>
      fetch(url.replace(apiBase, maker.origin), options) as unknown as Promise<FetchResponse>,
    notify: async (title: string, body: string) => void notified.push(`${title}: ${body}`),
  } as unknown as Platform;
  const pc: TeamPc = {
    device,
    platform,
    ctx: teamContext(platform),
    team,
    accountStore,
    notified,
    signIn: async (email) => {
      await startSignIn(pc.ctx.api, email);
      await verifySignIn(pc.ctx.api, { db, store: accountStore }, device.clock, email, maker.lastCode(email)!, `PC-${device.name}`);
    },
    record: () => team.record as TeamRecord | null,
  };
  return pc;
}
