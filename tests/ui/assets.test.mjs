// What ui/ holds, as the program compiles it into its asset table: the pages and every picture
// with its kind and size.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { UI_DIR, uiFiles } from './harness.mjs';

const PICTURES = {
  '/assets/icon.png': ['png', 256, 256],
  '/assets/pagebg.jpg': ['jpeg', 1600, 900],
  '/assets/winbg0.webp': ['webp', 1600, 900],
  '/assets/winbg1.webp': ['webp', 1600, 900],
  '/assets/shot0.webp': ['webp', 900, 465],
  '/assets/shot1.webp': ['webp', 900, 465],
  '/assets/shot2.webp': ['webp', 900, 465],
  '/assets/shot3.webp': ['webp', 900, 465],
  '/assets/shot4.webp': ['webp', 900, 465],
  '/assets/img_n_err.png': ['png', 13, 13],
  '/assets/hero.png': ['png', 300, 363],
  '/assets/img_n_ok.png': ['png', 14, 12],
  '/assets/img_chest.png': ['png', 28, 24],
  '/assets/img_coin.png': ['png', 14, 15],
  ...Object.fromEntries(['276_0', '340_0', '369_0', '373_0', '377_0', '397_1', '397_2', '403_0']
    .map((id) => ['/assets/item_' + id + '.png', ['png', 16, 16]])),
};
const PAGES = ['/index.html', '/app.js', '/mock.css', '/launcher.css', '/theme.css', '/starter.html', '/console.html'];

// Kind and pixel size from the file's own header.
function picture(bytes) {
  if (bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))) {
    return { kind: 'png', w: bytes.readUInt32BE(16), h: bytes.readUInt32BE(20), depth: bytes[24], colour: bytes[25] };
  }
  if (bytes.toString('latin1', 0, 4) === 'RIFF' && bytes.toString('latin1', 8, 12) === 'WEBP') {
    const chunk = bytes.toString('latin1', 12, 16);
    if (chunk === 'VP8 ') return { kind: 'webp', w: bytes.readUInt16LE(26) & 0x3fff, h: bytes.readUInt16LE(28) & 0x3fff };
    if (chunk === 'VP8L') { const b = bytes.readUInt32LE(21); return { kind: 'webp', w: (b & 0x3fff) + 1, h: ((b >> 14) & 0x3fff) + 1 }; }
    if (chunk === 'VP8X') return { kind: 'webp', w: bytes.readUIntLE(24, 3) + 1, h: bytes.readUIntLE(27, 3) + 1 };
  }
  if (bytes[0] === 0xff && bytes[1] === 0xd8) {
    for (let i = 2; i + 9 < bytes.length;) {
      const marker = bytes[i + 1], len = bytes.readUInt16BE(i + 2);
      if (marker >= 0xc0 && marker <= 0xc3) return { kind: 'jpeg', w: bytes.readUInt16BE(i + 7), h: bytes.readUInt16BE(i + 5) };
      i += 2 + len;
    }
  }
  return { kind: 'unknown' };
}

test('ui/ holds exactly the 29 assets: the seven page files and the pictures', () => {
  assert.deepEqual(uiFiles(), [...PAGES, ...Object.keys(PICTURES)].sort());
});

test('every picture has its kind and size; PNG pictures are 8-bit RGBA', () => {
  for (const [key, [kind, w, h]] of Object.entries(PICTURES)) {
    const p = picture(fs.readFileSync(path.join(UI_DIR, key)));
    assert.deepEqual([p.kind, p.w, p.h], [kind, w, h], key);
    if (kind === 'png') assert.deepEqual([p.depth, p.colour], [8, 6], key);
  }
});

test('the launcher page loads its style sheets in order into one dark window and then its script', () => {
  const html = fs.readFileSync(path.join(UI_DIR, 'index.html'), 'utf8');
  assert.match(html, /<html lang="ru">/);
  assert.match(html, /<title>Kestrova<\/title>/);
  const sheets = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)"/g)].map((m) => m[1]);
  assert.deepEqual(sheets.slice(1), ['mock.css', 'launcher.css', 'theme.css']);
  assert.match(html, /<div id="win" class="win pix" data-lt="dark"><\/div>\s*<script src="app.js"><\/script>/);
  for (const page of ['starter.html', 'console.html']) {
    assert.doesNotMatch(fs.readFileSync(path.join(UI_DIR, page), 'utf8'), /<script src=|<link rel="stylesheet" href="(?!https:)/, page + ' is self-contained');
  }
});
