#!/usr/bin/env node
// Size of the interface's JavaScript after compression: every dist/assets/*.js
// file compressed on its own with brotli (quality 11) and gzip (level 9), as
// the shell stores and a server would send them. Goal: at most 250 KB each way.
//
//   cd ui && npm run build && node bench/bundle-size.mjs

import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { brotliCompressSync, constants, gzipSync } from 'node:zlib';

const GOAL_BYTES = 250 * 1000;
const dir = resolve(import.meta.dirname, '..', 'dist', 'assets');
const files = readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
if (files.length === 0) {
  console.error(`no JavaScript in ${dir}: run npm run build first`);
  process.exit(2);
}

let raw = 0;
let br = 0;
let gz = 0;
const kb = (n) => (n / 1000).toFixed(1).padStart(8);
console.log(`${'file'.padEnd(40)} ${'raw kB'.padStart(8)} ${'brotli'.padStart(8)} ${'gzip'.padStart(8)}`);
for (const f of files) {
  const bytes = readFileSync(join(dir, f));
  const b = brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }).length;
  const g = gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  br += b;
  gz += g;
  console.log(`${f.padEnd(40)} ${kb(bytes.length)} ${kb(b)} ${kb(g)}`);
}
console.log(`${'total'.padEnd(40)} ${kb(raw)} ${kb(br)} ${kb(gz)}`);
const ok = br <= GOAL_BYTES && gz <= GOAL_BYTES;
console.log(`goal <= ${GOAL_BYTES / 1000} kB compressed: brotli ${(br / 1000).toFixed(1)} kB, gzip ${(gz / 1000).toFixed(1)} kB -> ${ok ? 'met' : 'MISSED'}`);
process.exit(ok ? 0 : 1);
