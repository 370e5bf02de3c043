// Walks the wizard through every page from inside the page, pressing its
// buttons, and stops on each page: it checks that the page's texts fit
// (text-fit.js, against the table of texts, tests/texts.json, which it finds
// at /tests/texts.json) and lets the test photograph the page. Loaded beside the built pages by the real-window test
// (tests/appearance/) and by the Chromium test (tests/browser/appearance.test.ts).
//
// The host it runs against answers as follows, and offers the commands
// below, each answering null:
//   should_install_driver   true, so the ready page shows
//   install_esp_driver      fails the first time (error page 8), then succeeds
//   install_firmware        stays unanswered until appearance_fail_installation
//   test_light_js           fails the first time, then succeeds
//   last_failure            after a failure: the longest cause a person may
//                           be shown and a long run log path; else null
//   show_run_log_folder     null
//   appearance_progress {message, code}   sends that progress message
//   appearance_fail_installation          fails the oldest unanswered install_firmware
//   appearance_stop {name, shot, problems, masks, viewport}
//       answers once the page may move on (after its photograph when `shot`);
//       masks are the boxes of pictures that move by themselves, viewport
//       the page's {width, height} (innerWidth, innerHeight)
//   appearance_done / appearance_failed {reason}   the walk's end
import { checkTexts } from './text-fit.js';

const WAIT_MS = 15_000;
// From 0 to 100 % the bar counts one point per 200 ms.
const BAR_WAIT_MS = 45_000;

async function invoke(name, args = {}) {
  const request = JSON.stringify({ kind: 'invoke', name, args });
  const envelope = await window.webkit.messageHandlers.tolvane.postMessage(request);
  if (!envelope.ok) throw new Error(`${name} failed: ${JSON.stringify(envelope.error)}`);
  return envelope.value;
}

// A page that changes by its own clock (the reboot page's wait) must stay as
// it is until the host has photographed it, however slowly a busy machine
// takes the photograph: while the walker holds the page, the timers the page
// starts run on time but, when they come due, wait for the walker to let go.
// The walker's own waits use the real timers and are never held.
const realSetTimeout = window.setTimeout.bind(window);
const realClearTimeout = window.clearTimeout.bind(window);
let holding = false;
let startedWhileHolding = 0;
const heldTimers = new Map();

window.setTimeout = (callback, ms, ...args) => {
  if (!holding || typeof callback !== 'function') return realSetTimeout(callback, ms, ...args);
  startedWhileHolding += 1;
  const id = realSetTimeout(() => {
    if (holding) heldTimers.set(id, () => callback(...args));
    else callback(...args);
  }, ms);
  return id;
};
window.clearTimeout = (id) => {
  heldTimers.delete(id);
  realClearTimeout(id);
};

function holdPageTimers() {
  holding = true;
  startedWhileHolding = 0;
}

/** Lets the held timers run; how many timers the page started meanwhile. */
function letPageTimersGo() {
  holding = false;
  const due = [...heldTimers.values()];
  heldTimers.clear();
  for (const run of due) run();
  return startedWhileHolding;
}

const text = (selector) => document.querySelector(selector)?.textContent ?? null;
const header = () => text('.header-text');
const pause = (ms) => new Promise((resolve) => realSetTimeout(resolve, ms));
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));

function shows() {
  const page = text('.page-area') ?? '';
  return `header ${JSON.stringify(header())}, page ${JSON.stringify(page.length > 300 ? page.slice(0, 300) + '…' : page)}`;
}

async function until(what, condition, ms = WAIT_MS) {
  const deadline = performance.now() + ms;
  while (!condition()) {
    if (performance.now() > deadline) throw new Error(`no ${what} within ${ms / 1000} s; the window shows ${shows()}`);
    await pause(50);
  }
}

function button(name) {
  return [...document.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name,
  );
}

function press(name) {
  const target = button(name);
  if (!target) throw new Error(`no button "${name}" to press; the window shows ${shows()}`);
  target.click();
}

/** Every picture drawn: <img> elements loaded, picture buttons' faces decoded. */
async function picturesDrawn() {
  await until('pictures', () => [...document.images].every((image) => image.complete));
  const faces = [...document.querySelectorAll('.image-button')]
    .map((b) => /^url\("?(.*?)"?\)$/.exec(getComputedStyle(b).backgroundImage)?.[1])
    .filter((url) => url);
  await Promise.all(
    faces.map((url) => {
      const image = new Image();
      image.src = url;
      return image.decode().catch(() => {});
    }),
  );
  await frame();
  await frame();
}

function boxOf(element) {
  const r = element.getBoundingClientRect();
  return { x: Math.floor(r.left), y: Math.floor(r.top), width: Math.ceil(r.width), height: Math.ceil(r.height) };
}

let table;
/** The table's text `id` of `page`. */
const textOf = (page, id) => table.pages[page].texts.find((entry) => entry.id === id).text;
/** The table's button of `page` that goes on, or its `index`th. */
const buttonOf = (page, index = 0) => table.pages[page].buttons[index];
// The header the page now shows, as its arrival was awaited.
let expectedHeader = '';

async function arrive(what, headerText, condition, ms) {
  expectedHeader = headerText;
  await until(what, () => header() === headerText && condition(), ms);
}

/**
 * Where the failure's cause runs into Try Again, or is not shown whole: the
 * cause box must start below the button and show all it holds.
 */
function failureProblems() {
  const details = document.querySelector('.failure-details');
  const tryAgain = button(buttonOf('error-firmware'));
  if (!details || !tryAgain) return [];
  const problems = [];
  const below = details.getBoundingClientRect().top - tryAgain.getBoundingClientRect().bottom;
  if (below < 0) problems.push(`the failure's cause covers Try Again by ${(-below).toFixed(1)} px`);
  if (details.scrollHeight > details.clientHeight + 1)
    problems.push(`the failure's cause needs ${details.scrollHeight} px and has ${details.clientHeight} px`);
  return problems;
}

/** Checks the page against the table's entry `page` and waits for the host to let it go on. */
async function stop(name, page, { shot = true, message, cause, stillShowing } = {}) {
  await picturesDrawn();
  const texts = table.pages[page].texts.map((entry) =>
    entry.message ? { text: message ?? entry.text } : entry.cause ? { ...entry, text: cause } : entry,
  );
  const problems = [...checkTexts({ header: expectedHeader, steps: table.steps, texts }), ...failureProblems()];
  const masks = [...document.querySelectorAll('img.loading')].map(boxOf);
  const viewport = { width: innerWidth, height: innerHeight };
  await invoke('appearance_stop', { name, shot, problems, masks, viewport });
  if (stillShowing && !stillShowing())
    throw new Error(`the ${name} page moved on while it was photographed; the window shows ${shows()}`);
}

async function walk() {
  table = await (await fetch('/tests/texts.json')).json();
  const headers = table.headers;
  const error = () => text('.error-title') === textOf('error-firmware', 'title');

  await arrive('welcome page', headers.welcome, () => !!button(buttonOf('welcome')));
  await stop('welcome', 'welcome');

  press(buttonOf('welcome'));
  await arrive('agreement text', headers.agreement, () => !!document.querySelector('.agreement-box p'));
  await stop('agreement', 'agreement');

  document.querySelector('input[name="terms"][value="true"]').click();
  await frame(); // the page takes the choice in on its next render
  press(buttonOf('agreement'));
  await arrive('ready page', headers.ready, () => !!button(buttonOf('ready')));
  await stop('ready', 'ready');

  press(buttonOf('ready')); // the driver fails: error page 8, 1.5 s later
  await arrive('driver error page', headers['driver-failed'], error);
  await stop('error-driver', 'error-driver');

  press(buttonOf('error-driver'));
  await arrive('ready page after Try Again', headers.installing, () => !!text('.ready-text'));
  press(buttonOf('ready')); // the driver installs this time
  await arrive('driver success page', headers.installing, () => !!text('.driver-title'));
  await stop('driver-success', 'driver-success');

  press(buttonOf('driver-success'));
  await arrive('installing page', headers.installing, () => text('.progress-message') === textOf('installing', 'message'));
  await stop('installing', 'installing');
  for (const [code, message] of table.progressMessages.entries()) {
    await invoke('appearance_progress', { message, code });
    await until(`progress message "${message}"`, () => text('.progress-message') === message);
    await stop(`installing-${code}`, 'installing', { shot: false, message });
  }

  await invoke('appearance_fail_installation'); // error page 9, 1.5 s later
  await arrive('installation error page', headers.installing, () => error() && !!text('.failure-cause'));
  await stop('error-firmware', 'error-firmware', { cause: (await invoke('last_failure')).cause });

  press(buttonOf('error-firmware'));
  await arrive('fresh installing page', headers.installing, () => text('.progress-message') === textOf('installing', 'message'));
  await invoke('appearance_progress', { message: table.progressMessages[7], code: 7 });
  await arrive('upload complete page', headers.installing, () => !!text('.upload-text'), BAR_WAIT_MS);
  await stop('upload-complete', 'upload-complete');

  // The reboot page's first state lasts only a few seconds: held from the
  // press until its photograph is taken, then it must move on by itself.
  holdPageTimers();
  press(buttonOf('upload-complete'));
  const waiting = () => text('.reboot-text') === textOf('reboot-waiting', 'wait');
  await arrive('reboot page', headers.finish, waiting);
  await stop('reboot-waiting', 'reboot-waiting', { stillShowing: waiting });
  if (letPageTimersGo() === 0)
    throw new Error(`the reboot page started no timer for the walker to hold; the window shows ${shows()}`);
  await arrive('Enter button', headers.finish, () => !!button(buttonOf('reboot-ready')));
  await stop('reboot-ready', 'reboot-ready');

  press(buttonOf('reboot-ready')); // the first light test fails: its cause shows and the page stays
  await arrive('light test failure', headers.finish, () => !!text('.reboot-cause'));
  await stop('reboot-failed', 'reboot-failed', { cause: (await invoke('last_failure')).cause });

  press(buttonOf('reboot-failed'));
  await arrive('complete page', headers.complete, () => !!button(buttonOf('complete')));
  await stop('complete', 'complete');
  await invoke('appearance_done');
}

walk().catch((error) => invoke('appearance_failed', { reason: String(error?.stack ?? error) }));
