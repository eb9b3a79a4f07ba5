// Types of tabular-digits.mjs for the page's tests.

export interface Face {
  flavor: number;
  tables: Map<string, Buffer>;
}

export function readWoff(bytes: Buffer): Face;
export function writeSfnt(face: Face): Buffer;
export function writeWoff(face: Face): Buffer;
export function writeWoff2(face: Face): Buffer;
export function withTabularDigits(woff: Buffer): Face;
