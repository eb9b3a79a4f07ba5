// Turns the page build (web/dist) into the host's asset table: each file Brotli-compressed into
// generated/br/, pulled into the executable with .incbin, and a table of keys, sizes and the
// SHA-256 digests of the script modules for the content-security policy.
// Usage: node gen-assets.mjs <dist folder> <output folder>
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync, rmSync } from 'node:fs';
import { join, relative, resolve, sep } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const [dist, out] = process.argv.slice(2).map((p) => resolve(p));
if (!dist || !out) {
  console.error('usage: node gen-assets.mjs <dist folder> <output folder>');
  process.exit(2);
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

const files = walk(dist)
  .map((path) => ({ path, key: '/' + relative(dist, path).split(sep).join('/') }))
  .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
if (!files.some((f) => f.key === '/index.html')) {
  console.error(`${dist} has no index.html: build the page first (make build)`);
  process.exit(1);
}

const brDir = join(out, 'br');
rmSync(brDir, { recursive: true, force: true });
mkdirSync(brDir, { recursive: true });
// Compressing the fonts at the best quality takes minutes: a body compressed by an earlier run is
// taken from the cache, named by the digest of the uncompressed body; entries no longer used go.
const cacheDir = join(out, 'br-cache');
mkdirSync(cacheDir, { recursive: true });
const cacheUsed = new Set();

function compress(body) {
  const name = createHash('sha256').update(body).digest('hex') + '.br';
  cacheUsed.add(name);
  try {
    return readFileSync(join(cacheDir, name));
  } catch {}
  const packed = brotliCompressSync(body, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: 11,
      [constants.BROTLI_PARAM_SIZE_HINT]: body.length,
    },
  });
  writeFileSync(join(cacheDir, name), packed);
  return packed;
}

const asm = ['.section .rodata'];
const rows = [];
const hashes = [];
files.forEach((f, i) => {
  const body = readFileSync(f.path);
  const packed = compress(body);
  // The digest in the name makes the .S text change with the body, so the assembler reruns.
  const digest = createHash('sha256').update(packed).digest('hex').slice(0, 16);
  const brPath = join(brDir, `${i}-${digest}.br`);
  writeFileSync(brPath, packed);
  const sym = `tolvar_asset_${i}`;
  asm.push(`.global ${sym}`, '.balign 16', `${sym}:`, `.incbin ${JSON.stringify(brPath)}`);
  rows.push(`  {${JSON.stringify(f.key)}, ${sym}, ${packed.length}u, ${body.length}u},`);
  if (f.key.endsWith('.js')) {
    hashes.push(createHash('sha256').update(body).digest('base64'));
  }
});
asm.push('.section .note.GNU-stack,"",@progbits', '');
for (const name of readdirSync(cacheDir)) if (!cacheUsed.has(name)) rmSync(join(cacheDir, name), { force: true });

const cpp = `// Generated from the page build; do not edit.
#include "shell/assets.h"

extern "C" {
${files.map((_, i) => `extern const unsigned char tolvar_asset_${i}[];`).join('\n')}
}

namespace tolvar {
namespace {

const AssetEntry kEntries[] = {
${rows.join('\n')}
};

const char* const kScriptHashes[] = {
${hashes.map((h) => `  ${JSON.stringify(h)},`).join('\n')}
};

}  // namespace

AssetTable embedded_assets() {
  return AssetTable{kEntries, sizeof kEntries / sizeof kEntries[0], kScriptHashes,
                    sizeof kScriptHashes / sizeof kScriptHashes[0]};
}

}  // namespace tolvar
`;

mkdirSync(out, { recursive: true });
// Write only what changed, so that make does not rebuild the host for nothing.
function update(path, text) {
  let old = null;
  try {
    old = readFileSync(path, 'utf8');
  } catch {}
  if (old !== text) writeFileSync(path, text);
}
update(join(out, 'assets_data.S'), asm.join('\n'));
update(join(out, 'assets_table.cpp'), cpp);
console.log(`embedded ${files.length} assets, ${hashes.length} script modules`);
