// The built page files, as the host will carry them.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DIST } from './harness';

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : ['/' + relative(DIST, path)];
  });
}

function pngSize(bytes: Buffer): [number, number] {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

/** PNG colour types 4 and 6 carry alpha; 3 may carry it in a tRNS chunk. */
function pngHasAlpha(bytes: Buffer): boolean {
  const colourType = bytes[25];
  return colourType === 4 || colourType === 6 || (colourType === 3 && bytes.includes(Buffer.from('tRNS')));
}

type GifInfo = { width: number; height: number; delays: number[]; loops: number | null };

function readGif(bytes: Buffer): GifInfo {
  expect(bytes.subarray(0, 6).toString('latin1')).toBe('GIF89a');
  const info: GifInfo = { width: bytes.readUInt16LE(6), height: bytes.readUInt16LE(8), delays: [], loops: null };
  let at = 13;
  if (bytes[10] & 0x80) at += 3 * (1 << ((bytes[10] & 0x07) + 1));
  const skipSubBlocks = () => {
    while (bytes[at] !== 0) at += bytes[at] + 1;
    at += 1;
  };
  let pendingDelay = 0;
  for (;;) {
    const kind = bytes[at];
    if (kind === 0x3b) break;
    if (kind === 0x21) {
      const label = bytes[at + 1];
      if (label === 0xf9) pendingDelay = bytes.readUInt16LE(at + 4) * 10;
      if (label === 0xff && bytes.subarray(at + 3, at + 14).toString('latin1') === 'NETSCAPE2.0') {
        info.loops = bytes.readUInt16LE(at + 16);
      }
      at += 2;
      skipSubBlocks();
    } else if (kind === 0x2c) {
      const packed = bytes[at + 9];
      at += 10;
      if (packed & 0x80) at += 3 * (1 << ((packed & 0x07) + 1));
      at += 1; // LZW minimum code size
      skipSubBlocks();
      info.delays.push(pendingDelay);
    } else {
      throw new Error(`unexpected GIF block 0x${kind.toString(16)} at ${at}`);
    }
  }
  return info;
}

describe('built page files', () => {
  const files = filesUnder(DIST).sort();

  it('are exactly the 22 carried files', () => {
    const fixed = files.filter((f) => !f.startsWith('/assets/'));
    expect(fixed).toEqual([
      '/1.png', '/1h.png', '/2.png', '/2h.png', '/3.png', '/3h.png', '/4.png', '/4h.png',
      '/5.png', '/5h.png', '/6.png', '/6h.png', '/TolvaneImage.png', '/agreement.txt',
      '/flying.png', '/icon/icon.png', '/index.html', '/loading.gif', '/logo.svg', '/old-img.png',
    ]);
    const assets = files.filter((f) => f.startsWith('/assets/'));
    expect(assets).toHaveLength(2);
    expect(assets.filter((f) => f.endsWith('.js'))).toHaveLength(1);
    expect(assets.filter((f) => f.endsWith('.css'))).toHaveLength(1);
  });

  it('index.html loads the one script and the one stylesheet', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    const [script] = files.filter((f) => f.endsWith('.js'));
    const [style] = files.filter((f) => f.endsWith('.css'));
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    expect(html).toMatch(/<title>Tolvane Installer<\/title>/);
    expect(html).toContain(`src="${script}"`);
    expect(html).toContain(`href="${style}"`);
    expect(html.match(/<div id="root"><\/div>/g)).toHaveLength(1);
  });

  it.each([
    ['/1.png', 175, 145], ['/1h.png', 175, 162],
    ['/2.png', 200, 113], ['/2h.png', 170, 113],
    ['/3.png', 137, 173], ['/3h.png', 137, 173],
    ['/4.png', 175, 149], ['/4h.png', 175, 149],
    ['/5.png', 169, 184], ['/5h.png', 169, 178],
    ['/6.png', 150, 158], ['/6h.png', 150, 158],
    ['/TolvaneImage.png', 405, 932], ['/flying.png', 175, 109],
    ['/old-img.png', 405, 932], ['/icon/icon.png', 512, 512],
  ])('%s is %i x %i with transparency', (path, width, height) => {
    const bytes = readFileSync(join(DIST, path));
    expect(pngSize(bytes)).toEqual([width, height]);
    expect(pngHasAlpha(bytes)).toBe(true);
  });

  it('the spinner is a 256 x 256 GIF of 24 frames of 40 ms, looping forever', () => {
    const gif = readGif(readFileSync(join(DIST, 'loading.gif')));
    expect([gif.width, gif.height]).toEqual([256, 256]);
    expect(gif.delays).toEqual(Array(24).fill(40));
    expect(gif.loops).toBe(0);
  });

  it('the agreement is a fragment of 61 paragraphs and 9 list items in two lists, marked only with p, ul, li and b', () => {
    const text = readFileSync(join(DIST, 'agreement.txt'), 'utf8');
    const tags = [...text.matchAll(/<\/?([a-z0-9]+)[^>]*>/gi)].map((m) => m[1].toLowerCase());
    expect(new Set(tags)).toEqual(new Set(['p', 'ul', 'li', 'b']));
    const count = (tag: string) => tags.filter((t) => t === tag).length / 2;
    expect([count('p'), count('ul'), count('li')]).toEqual([61, 2, 9]);
    expect(text.startsWith('<p><b>')).toBe(true);
    expect(text).toMatch(/^<p>Last updated: /m);
    expect(Buffer.byteLength(text)).toBeGreaterThan(13_000);
    expect(Buffer.byteLength(text)).toBeLessThan(14_500);
  });
});
