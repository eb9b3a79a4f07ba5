// What the sync benchmarks give a pass in place of the host: the folder through node:fs and an
// in-memory sync record store.
import { mkdirSync, readFileSync, readdirSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

/**
 * node:fs files as the host gives them: whole writes by rename, an unreadable folder lists as
 * empty. `info` adds the size and modification time the desktop host tells of a file.
 */
export function nodeFiles(dataDir, { info = false } = {}) {
  const files = {
    list: async (dir) => {
      try {
        return readdirSync(dir);
      } catch {
        return [];
      }
    },
    readBytes: async (path) => new Uint8Array(readFileSync(path)),
    writeWhole: async (path, bytes) => {
      const temp = join(dirname(path), `~${path.slice(path.lastIndexOf('/') + 1)}.tmp`);
      writeFileSync(temp, bytes);
      renameSync(temp, path);
    },
    ensureDir: async (dir) => void mkdirSync(dir, { recursive: true }),
    remove: async (path) => rmSync(path, { force: true }),
    dataDir: () => dataDir,
  };
  if (info) {
    files.info = async (path) => {
      try {
        const found = statSync(path);
        return found.isFile() ? { size: found.size, mtime: Math.floor(found.mtimeMs) } : null;
      } catch {
        return null;
      }
    };
  }
  return files;
}

/** A sync record store in memory, starting with `record`. */
export function memoryStore(record) {
  let stored = record;
  return { load: async () => structuredClone(stored), save: async (next) => void (stored = structuredClone(next)) };
}

const through = async (bytes, transform) => new Uint8Array(await new Response(new Blob([bytes]).stream().pipeThrough(transform)).arrayBuffer());
export const gzip = (bytes) => through(bytes, new CompressionStream('gzip'));
export const gunzip = (bytes) => through(bytes, new DecompressionStream('gzip'));
