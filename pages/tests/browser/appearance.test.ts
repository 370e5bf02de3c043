// Every text fits on every page, in Chromium: the built pages walked by the
// same in-page walker and measured by the same checker as in the real window
// (tests/appearance/). The host here is a fake that answers as that walker
// expects; the clock is real, since the walker waits on the page's own timers.
import { resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { HEIGHT, ORIGIN, WIDTH, launch, serveDist, type Harness } from './harness';

const APPEARANCE = resolve(import.meta.dirname, '../appearance');
const TESTS = resolve(import.meta.dirname, '..');

let harness: Harness;
beforeAll(async () => {
  harness = await launch();
});
afterAll(async () => {
  await harness?.close();
});

type Stop = { name: string; shot: boolean; problems: string[] };
type Walk = { stops: Stop[]; done: boolean; failure: string | null };

// The page side of the fake host; see walk.js for what each command does.
function appearanceHost() {
  type Envelope = { ok: boolean; value?: unknown; error?: unknown };
  const walk = { stops: [] as unknown[], done: false, failure: null as string | null };
  (window as unknown as { __walk: typeof walk }).__walk = walk;
  const ok = (value: unknown = null): Promise<Envelope> => Promise.resolve({ ok: true, value });
  const firmware: Array<(envelope: Envelope) => void> = [];
  let driverCalls = 0;
  let lightTests = 0;
  let failed = false;
  // As long a cause as the host gives (its port diagnosis naming the port's group).
  const cause =
    "You may not open /dev/ttyUSB0: it belongs to the group dialout, which you are not in. The installer's " +
    "package has a udev rule that gives the person at the seat access to the board's port: install the " +
    'package, then unplug the board and plug it in again (or join dialout and log in again).';
  const log = '/home/firstname.lastname/.local/state/tolvane-installer/run-20261216T234747.123Z-1234567.log';
  (window as unknown as { webkit: unknown }).webkit = {
    messageHandlers: {
      tolvane: {
        postMessage(text: string): Promise<Envelope> {
          const { kind, name, args } = JSON.parse(text);
          if (kind !== 'invoke') return ok();
          switch (name) {
            case 'should_install_driver':
              return ok(true);
            case 'install_esp_driver':
              return ++driverCalls === 1 ? Promise.resolve({ ok: false, error: 'no driver' }) : ok();
            case 'install_firmware':
              failed = false;
              return new Promise((answer) => firmware.push(answer));
            case 'test_light_js':
              failed = ++lightTests === 1;
              return failed ? Promise.resolve({ ok: false, error: 'the port is busy' }) : ok();
            case 'last_failure':
              return ok(failed ? { cause, log } : null);
            case 'show_run_log_folder':
              return ok();
            case 'page_pace_percent':
              // As the real window's walk: the pages' waits at a tenth.
              return ok(10);
            case 'appearance_progress':
              // The host's payload, delivered after the call returns, as events are.
              setTimeout(() =>
                window.__tolvaneHost!.deliver(
                  'progress-bar-message',
                  `{ "message": "${args.message}", "code": "${args.code}" }`,
                ),
              );
              return ok();
            case 'appearance_fail_installation':
              failed = true;
              firmware.shift()!({ ok: false, error: "Couldn't find a com port connected to the product" });
              return ok();
            case 'appearance_stop':
              walk.stops.push(args);
              return ok();
            case 'appearance_done':
              walk.done = true;
              return ok();
            case 'appearance_failed':
              walk.failure = args.reason;
              return ok();
            default:
              return Promise.resolve({ ok: false, error: `command ${name} not found` });
          }
        },
      },
    },
  };
}

it('every text fits on every page and with every progress message', async () => {
  const context = await harness.browser.newContext({ viewport: { width: WIDTH, height: HEIGHT }, deviceScaleFactor: 1 });
  await serveDist(context, { '/appearance/': APPEARANCE, '/tests/': TESTS });
  await context.addInitScript(appearanceHost);
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/index.html`);
  await page.addScriptTag({ url: '/appearance/walk.js', type: 'module' });
  await page.waitForFunction(() => (window as any).__walk.done || (window as any).__walk.failure, null, {
    timeout: 90_000,
    polling: 200,
  });
  const walk: Walk = await page.evaluate(() => (window as any).__walk);
  await context.close();

  expect(walk.failure).toBeNull();
  expect(walk.stops.map((s) => s.name)).toEqual([
    'welcome', 'agreement', 'ready', 'error-driver', 'driver-success', 'installing',
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((code) => `installing-${code}`),
    'error-firmware', 'upload-complete', 'reboot-waiting', 'reboot-ready', 'reboot-failed', 'complete',
  ]);
  expect(walk.stops.filter((s) => s.problems.length).map((s) => ({ [s.name]: s.problems }))).toEqual([]);
}, 120_000);
