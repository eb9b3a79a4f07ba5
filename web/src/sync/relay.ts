// The team's sync folder is no folder on disk: paths under "tolvar-team:" go
// through the service's file relay, everything else to the local files, so the
// sync engine runs over a team exactly as over a cloud-drive folder.

import { base64ToBytes, bytesToBase64 } from '../lib/base64';
import type { PlatformFiles } from '../platform/types';
import { type TeamRequestContext, teamRequest } from '../service/account';

export const teamRoot = 'tolvar-team:';

export const unreadableAnswerMessage = "Tolvar's server sent an answer it couldn't read.";

export type RelayOperation = 'put' | 'get' | 'list' | 'delete';

/** Sends one relay call and answers its parsed JSON. */
export type RelayCall = (operation: RelayOperation, body: Record<string, string>) => Promise<Record<string, unknown>>;

export function isTeamPath(path: string): boolean {
  return path === teamRoot || path.startsWith(teamRoot + '/');
}

/** The relay's name for a team path: the part after the root, without leading "/". */
export function teamPathName(path: string): string {
  return path.slice(teamRoot.length).replace(/^\/+/, '');
}

/** The relay calls of the signed-in account's team. */
export function relayCall(ctx: TeamRequestContext): RelayCall {
  return (operation, body) => teamRequest(ctx, 'POST', `/team/files/${operation}`, body);
}

/** The file access the sync engine uses, with team paths sent to the relay. */
export function teamFileStore(files: PlatformFiles, call: RelayCall): PlatformFiles {
  const put = async (path: string, bytes: Uint8Array) => void (await call('put', { path: teamPathName(path), data: bytesToBase64(bytes) }));
  const get = async (path: string) => {
    const { data } = await call('get', { path: teamPathName(path) });
    if (typeof data !== 'string') return new Uint8Array();
    try {
      return base64ToBytes(data);
    } catch {
      throw new Error(unreadableAnswerMessage);
    }
  };
  return {
    writeBytes: (path, bytes) => (isTeamPath(path) ? put(path, bytes) : files.writeBytes(path, bytes)),
    writeWhole: (path, bytes) => (isTeamPath(path) ? put(path, bytes) : files.writeWhole(path, bytes)),
    writeText: (path, text) => (isTeamPath(path) ? put(path, new TextEncoder().encode(text)) : files.writeText(path, text)),
    readBytes: (path) => (isTeamPath(path) ? get(path) : files.readBytes(path)),
    list: async (dir) => {
      if (!isTeamPath(dir)) return files.list(dir);
      const { names } = await call('list', { dir: teamPathName(dir) });
      return Array.isArray(names) ? names.filter((name): name is string => typeof name === 'string') : [];
    },
    remove: async (path) => (isTeamPath(path) ? void (await call('delete', { path: teamPathName(path) })) : files.remove(path)),
    copyIn: async (source, destination) => {
      if (!isTeamPath(source) && !isTeamPath(destination)) return files.copyIn(source, destination);
      const bytes = isTeamPath(source) ? await get(source) : await files.readBytes(source);
      return isTeamPath(destination) ? put(destination, bytes) : files.writeWhole(destination, bytes);
    },
    // The relay has no folders: a file's name holds its folder.
    ensureDir: async (dir) => (isTeamPath(dir) ? undefined : files.ensureDir(dir)),
    reveal: (path) => files.reveal(path),
    dataDir: () => files.dataDir(),
  };
}
