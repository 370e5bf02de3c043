// Runs the built pages (dist/) in Debian's Chromium at the window's size, with
// the window shell's message handler faked in the page. The real host module
// runs on top of the fake, so its wire protocol is exercised as well.
import { readFileSync, mkdirSync, existsSync } from 'node:fs';
import { join, extname, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

export const DIST = resolve(import.meta.dirname, '../../../dist');
export const ORIGIN = 'http://tolvane.localhost';
export const WIDTH = 700;
export const HEIGHT = 511;
export const REM = 11;

const MIME: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.txt': 'text/plain',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.svg': 'image/svg+xml',
};

export const screenshotDir = resolve(process.env.SCREENSHOT_DIR ?? join(import.meta.dirname, '../../../build/screenshots/pages'));

// The page side of the fake host: every request lands in __fake.requests;
// commands answer from __fake.plan, or stay pending until the test settles them.
function fakeShell() {
  type Envelope = { ok: boolean; value?: unknown; error?: unknown };
  const fake = {
    requests: [] as Array<Record<string, unknown>>,
    plan: {
      carries_stand_in_images: { ok: true, value: false },
      should_install_driver: { ok: true, value: false },
      install_esp_driver: { ok: true, value: null },
      test_light_js: { ok: true, value: null },
    } as Record<string, Envelope | undefined>,
    pending: {} as Record<string, Array<(envelope: Envelope) => void>>,
    settle(name: string, envelope: Envelope) {
      const waiting = fake.pending[name] ?? [];
      const next = waiting.shift();
      if (!next) throw new Error(`no pending call of ${name}`);
      next(envelope);
    },
  };
  (window as unknown as { __fake: typeof fake }).__fake = fake;
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tolvane: {
        postMessage(text: string): Promise<Envelope> {
          const request = JSON.parse(text);
          fake.requests.push(request);
          if (request.kind !== 'invoke') return Promise.resolve({ ok: true, value: null });
          const planned = fake.plan[request.name];
          if (planned) return Promise.resolve(planned);
          return new Promise((resolve) => (fake.pending[request.name] ??= []).push(resolve));
        },
      },
    },
  };
}

export type Harness = { browser: Browser; close(): Promise<void> };

/** One browser for a test file; Playwright gives it a fresh temporary profile. */
export async function launch(): Promise<Harness> {
  if (!existsSync(join(DIST, 'index.html'))) throw new Error(`no built pages in ${DIST}`);
  mkdirSync(screenshotDir, { recursive: true });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return { browser, close: () => browser.close() };
}

const requested = new WeakMap<BrowserContext, string[]>();

/** The paths the page has asked for so far, in order. */
export function requestedPaths(page: Page): string[] {
  return [...(requested.get(page.context()) ?? [])];
}

/**
 * Serves dist/ at the origin's root; `folders` adds directories under their
 * own path prefix (e.g. {'/appearance/': dir}).
 */
export async function serveDist(context: BrowserContext, folders: Record<string, string> = {}) {
  const served: string[] = [];
  requested.set(context, served);
  await context.route(`${ORIGIN}/**`, async (route) => {
    const path = decodeURIComponent(new URL(route.request().url()).pathname);
    served.push(path);
    const prefix = Object.keys(folders).find((p) => path.startsWith(p));
    const root = prefix ? folders[prefix] : DIST;
    const file = join(root, path === '/' ? 'index.html' : prefix ? path.slice(prefix.length) : path);
    if (!file.startsWith(root) || !existsSync(file)) return route.fulfill({ status: 404, body: 'not found' });
    await route.fulfill({
      status: 200,
      contentType: MIME[extname(file)] ?? 'application/octet-stream',
      body: readFileSync(file),
    });
  });
}

/** A fresh wizard on page 0, in a context of its own, with a clock that moves only when told. */
export async function openWizard(harness: Harness, plan: Record<string, unknown> = {}): Promise<Page> {
  const context = await harness.browser.newContext({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
  await serveDist(context);
  await context.addInitScript(fakeShell);
  if (Object.keys(plan).length) {
    await context.addInitScript((p) => Object.assign((window as any).__fake.plan, p), plan);
  }
  await context.clock.install({ time: new Date('2024-03-04T10:00:00Z') });
  await context.clock.pauseAt(new Date('2024-03-04T10:00:01Z'));
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForSelector('.header-text');
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  return page;
}

export async function header(page: Page): Promise<string> {
  return (await page.textContent('.header-text')) ?? '';
}

export async function requests(page: Page): Promise<Array<Record<string, unknown>>> {
  return page.evaluate(() => (window as any).__fake.requests);
}

export async function invokedNames(page: Page): Promise<string[]> {
  return (await requests(page)).filter((r) => r.kind === 'invoke').map((r) => r.name as string);
}

export async function settle(page: Page, name: string, envelope: { ok: boolean; value?: unknown; error?: unknown }) {
  await page.evaluate(([n, e]) => (window as any).__fake.settle(n, e), [name, envelope] as const);
}

export async function deliver(page: Page, event: string, payload: string) {
  await page.evaluate(([e, p]) => window.__tolvaneHost!.deliver(e, p), [event, payload] as const);
}

export async function progress(page: Page, code: number, message: string) {
  await deliver(page, 'progress-bar-message', JSON.stringify({ message, code: String(code) }));
}

export type Box = { left: number; top: number; right: number; bottom: number; width: number; height: number };

export async function box(page: Page, selector: string): Promise<Box> {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
}

/** Saves what the window shows now, after checking that the page fits the window without scrolling. */
export async function snap(page: Page, name: string) {
  const scrollSize = await page.evaluate(() => [document.scrollingElement!.scrollWidth, document.scrollingElement!.scrollHeight]);
  if (scrollSize[0] !== WIDTH || scrollSize[1] !== HEIGHT) throw new Error(`${name}: the document scrolls (${scrollSize})`);
  await page.waitForTimeout(260); // lets the bar's 200 ms width transition finish
  await page.screenshot({ path: join(screenshotDir, `${name}.png`) });
}
