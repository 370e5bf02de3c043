import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import * as host from './fake-host';
import { CONTINUE, ENTER, FINISH, HEADERS, INSTALL, NEXT, STEPS, TRY_AGAIN, text } from '../texts';

vi.mock('../../src/host', () => import('./fake-host'));

const { App } = await import('../../src/app');
const { loadPace } = await import('../../src/pace');

const AGREEMENT = '<p><b>Title</b></p><p>Last updated</p><ul><li>one</li></ul><p>End</p>';

const header = () => document.querySelector('.header-text')!.textContent;
const pageText = () => document.querySelector('.page-area')!.textContent ?? '';
const press = (name: string) => act(() => { fireEvent.click(screen.getByRole('button', { name })); });
const settle = async (name: string, how: 'resolve' | 'reject', value: unknown) => {
  const pending = host.callsTo(name);
  await act(async () => pending[pending.length - 1][how](value as never));
};
const currentStepName = () => document.querySelector('[aria-current="step"] .step-name')!.textContent;

async function goToAgreement() {
  await press(INSTALL);
  for (let i = 0; i < 5; i++) await act(async () => {}); // let the fetch settle
}

describe('wizard', () => {
  let fetchMock: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    host.resetHost();
    fetchMock = vi.fn(async () => ({ ok: true, status: 200, statusText: 'OK', text: async () => AGREEMENT }));
    vi.stubGlobal('fetch', fetchMock);
    render(<App />);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('starts on the welcome page under "Welcome to Tolvane Setup"', () => {
    expect(header()).toBe(HEADERS.welcome);
    expect(pageText()).toContain(text('welcome', 'title'));
    expect(pageText()).toContain(text('welcome', 'begin'));
    expect(currentStepName()).toBe(STEPS[0]);
  });

  it('marks a build that carries stand-in images as a development build, on the welcome page only', async () => {
    expect(host.callsTo('carries_stand_in_images')).toHaveLength(1);
    expect(document.querySelector('.development-mark')).toBeNull();
    await settle('carries_stand_in_images', 'resolve', true);
    expect(document.querySelector('.development-mark')!.textContent).toBe('development build');
    await goToAgreement();
    expect(document.querySelector('.development-mark')).toBeNull();

    cleanup();
    host.resetHost();
    render(<App />);
    await settle('carries_stand_in_images', 'resolve', false);
    expect(document.querySelector('.development-mark')).toBeNull();
  });

  it('shows the agreement with a break after every paragraph, declining chosen', async () => {
    await goToAgreement();
    expect(header()).toBe(HEADERS.agreement);
    expect(fetchMock).toHaveBeenCalledWith('/agreement.txt');
    const box = document.querySelector('.agreement-box')!;
    expect(box.innerHTML).toBe(
      '<p><b>Title</b></p><br><p>Last updated</p><br><ul><li>one</li></ul><p>End</p><br>',
    );
    const group = screen.getByRole('radiogroup', { name: 'License agreement' });
    const decline = within(group).getByRole('radio', { name: text('agreement', 'decline') });
    const accept = within(group).getByRole('radio', { name: text('agreement', 'accept') });
    expect((decline as HTMLInputElement).checked).toBe(true);
    expect((accept as HTMLInputElement).checked).toBe(false);
    expect([accept, decline].map((r) => [(r as HTMLInputElement).name, (r as HTMLInputElement).value])).toEqual([
      ['terms', 'true'],
      ['terms', 'false'],
    ]);
  });

  it('a failed agreement fetch leaves the box empty and Next still works', async () => {
    fetchMock.mockImplementation(async () => {
      throw new TypeError('Load failed');
    });
    await goToAgreement();
    expect(console.log).toHaveBeenCalledWith('Error fetching agreement:', expect.any(TypeError));
    expect(document.querySelector('.agreement-box')!.innerHTML).toBe('');
    await act(() => { fireEvent.click(screen.getByLabelText(text('agreement', 'accept'))); });
    await press(NEXT);
    expect(host.callsTo('should_install_driver')).toHaveLength(1);
  });

  describe('agreement gating', () => {
    it.each([
      ['no choice made', [], 0],
      ['accept', [text('agreement', 'accept')], 1],
      ['accept, then decline', [text('agreement', 'accept'), text('agreement', 'decline')], 0],
      ['decline, then accept', [text('agreement', 'decline'), text('agreement', 'accept')], 1],
    ])('%s: Next asks the host %i time(s)', async (_name, choices, expected) => {
      await goToAgreement();
      for (const label of choices) await act(() => { fireEvent.click(screen.getByLabelText(label)); });
      await press(NEXT);
      expect(host.callsTo('should_install_driver')).toHaveLength(expected);
      expect(header()).toBe(HEADERS.agreement);
    });

    it.each([
      [false, 3, HEADERS.driver, text('driver-success', 'title')],
      [true, 2, HEADERS.ready, text('ready', 'ready')],
    ])('answer %s leads to page %i under "%s"', async (answer, _page, title, shown) => {
      await goToAgreement();
      await act(() => { fireEvent.click(screen.getByLabelText(text('agreement', 'accept'))); });
      await press(NEXT);
      await settle('should_install_driver', 'resolve', answer);
      expect(header()).toBe(title);
      expect(pageText()).toContain(shown);
    });

    it('a failed question leaves the page as it is and Next can be pressed again', async () => {
      await goToAgreement();
      await act(() => { fireEvent.click(screen.getByLabelText(text('agreement', 'accept'))); });
      await press(NEXT);
      await settle('should_install_driver', 'reject', 'nope');
      expect(header()).toBe(HEADERS.agreement);
      await press(NEXT);
      expect(host.callsTo('should_install_driver')).toHaveLength(2);
    });
  });

  async function toReadyPage() {
    await goToAgreement();
    await act(() => { fireEvent.click(screen.getByLabelText(text('agreement', 'accept'))); });
    await press(NEXT);
    await settle('should_install_driver', 'resolve', true);
  }

  it('driver installation success shows page 3 under "Installing"', async () => {
    await toReadyPage();
    await press(INSTALL);
    await settle('install_esp_driver', 'resolve', null);
    expect(header()).toBe(HEADERS.installing);
    expect(pageText()).toContain(text('driver-success', 'next'));
  });

  it('driver installation failure shows page 8 1500 ms later, even after the page was left', async () => {
    await toReadyPage();
    await press(INSTALL);
    await press(INSTALL);
    expect(host.callsTo('install_esp_driver')).toHaveLength(2);
    const [first, second] = host.callsTo('install_esp_driver');
    await act(async () => first.reject('no driver'));
    expect(console.log).toHaveBeenCalledWith('Errored');
    await act(async () => second.resolve(null)); // leaves for page 3 meanwhile
    expect(pageText()).toContain(text('driver-success', 'title'));
    await act(() => { vi.advanceTimersByTime(1499); });
    expect(pageText()).toContain(text('driver-success', 'title'));
    await act(() => { vi.advanceTimersByTime(1); });
    expect(header()).toBe(HEADERS['driver-failed']);
    expect(pageText()).toContain(
      text('error-driver', 'reason'),
    );
    expect(currentStepName()).toBe(STEPS[2]);
    await press(TRY_AGAIN);
    expect(header()).toBe(HEADERS.installing);
    expect(pageText()).toContain(text('ready', 'ready'));
  });

  async function toInstallingPage() {
    await goToAgreement();
    await act(() => { fireEvent.click(screen.getByLabelText(text('agreement', 'accept'))); });
    await press(NEXT);
    await settle('should_install_driver', 'resolve', false);
    await press(CONTINUE);
  }

  it('Continue on page 3 keeps the header and starts the installation', async () => {
    await toInstallingPage();
    expect(header()).toBe(HEADERS.driver);
    expect(currentStepName()).toBe(STEPS[2]);
    expect(host.callsTo('install_firmware')).toHaveLength(1);
  });

  it('a failed installation shows page 9, whose Try Again gives a fresh installing page and a new call', async () => {
    await toInstallingPage();
    await act(() => { host.emit('progress-bar-message', '{"message":"Collecting necessary resources...","code":"3"}'); });
    await act(() => { vi.advanceTimersByTime(2000); });
    await settle('install_firmware', 'reject', 'Couldn\'t identify the device com port');
    await act(() => { vi.advanceTimersByTime(1500); });
    expect(header()).toBe(HEADERS.installing);
    expect(pageText()).toContain(text('error-firmware', 'reason'));
    expect(host.listenerCount('progress-bar-message')).toBe(0);
    await press(TRY_AGAIN);
    expect(pageText()).toContain(text('installing', 'message'));
    expect(screen.getByRole('progressbar').textContent).toBe('0%');
    expect(host.callsTo('install_firmware')).toHaveLength(2);
    expect(host.listenerCount('progress-bar-message')).toBe(1);
  });

  it('a failure reported after the bar reached 100 still replaces the page 1500 ms later', async () => {
    await toInstallingPage();
    await act(() => { host.emit('progress-bar-message', '{"message":"Done!","code":"7"}'); });
    await act(() => { vi.advanceTimersByTime(100 * 200); });
    expect(pageText()).toContain(text('upload-complete', 'done'));
    await settle('install_firmware', 'reject', 'late');
    await press(CONTINUE);
    expect(header()).toBe(HEADERS.finish);
    await act(() => { vi.advanceTimersByTime(1500); });
    expect(pageText()).toContain(text('error-firmware', 'reason'));
  });

  async function toRebootPage() {
    await toInstallingPage();
    await act(() => { host.emit('progress-bar-message', '{"message":"Done!","code":"7"}'); });
    await act(() => { vi.advanceTimersByTime(100 * 200); });
    await press(CONTINUE);
  }

  it('the reboot page shows the test line and Enter together after 3000 ms', async () => {
    await toRebootPage();
    expect(pageText()).toContain(text('reboot-waiting', 'wait'));
    await act(() => { vi.advanceTimersByTime(2999); });
    expect(screen.queryByRole('button', { name: ENTER })).toBeNull();
    expect(pageText()).not.toContain(text('reboot-ready', 'enter'));
    await act(() => { vi.advanceTimersByTime(1); });
    expect(pageText()).toContain(text('reboot-ready', 'rebooted'));
    expect(pageText()).toContain(text('reboot-ready', 'enter'));
    expect(screen.getByRole('button', { name: ENTER })).toBeTruthy();
  });

  it('Enter: a failed test keeps the page; each press calls again; success completes', async () => {
    await toRebootPage();
    await act(() => { vi.advanceTimersByTime(3000); });
    await press(ENTER);
    await settle('test_light_js', 'reject', 'Failed to open port');
    expect(header()).toBe(HEADERS.finish);
    await press(ENTER);
    await press(ENTER);
    expect(host.callsTo('test_light_js')).toHaveLength(3);
    await settle('test_light_js', 'resolve', null);
    expect(header()).toBe(HEADERS.complete);
    expect(pageText()).toContain(text('complete', 'go'));
    expect(screen.getByRole('link', { name: text('complete', 'signup') }).getAttribute('target')).toBeNull();
    await press(FINISH);
    expect(host.exit).toHaveBeenCalledExactlyOnceWith(0);
  });

  describe('at a test pace of 10 %', () => {
    beforeEach(async () => {
      const loaded = loadPace();
      await settle('page_pace_percent', 'resolve', 10);
      await loaded;
    });
    afterEach(async () => {
      const loaded = loadPace();
      await settle('page_pace_percent', 'resolve', 100);
      await loaded;
    });

    it('the bar moves one point per 20 ms', async () => {
      await toInstallingPage();
      await act(() => { host.emit('progress-bar-message', '{"message":"Collecting necessary resources...","code":"3"}'); });
      const bar = () => screen.getByRole('progressbar').textContent;
      await act(() => { vi.advanceTimersByTime(19); });
      expect(bar()).toBe('0%');
      await act(() => { vi.advanceTimersByTime(1); });
      expect(bar()).toBe('1%');
      await act(() => { vi.advanceTimersByTime(27 * 20); });
      expect(bar()).toBe('28%');
    });

    it('a failed installation shows page 9 150 ms later', async () => {
      await toInstallingPage();
      await settle('install_firmware', 'reject', 'no port');
      await act(() => { vi.advanceTimersByTime(149); });
      expect(pageText()).not.toContain(text('error-driver', 'title'));
      await act(() => { vi.advanceTimersByTime(1); });
      expect(pageText()).toContain(text('error-driver', 'title'));
    });

    it('a failed driver installation shows page 8 150 ms later', async () => {
      await toReadyPage();
      await press(INSTALL);
      await settle('install_esp_driver', 'reject', 'no driver');
      await act(() => { vi.advanceTimersByTime(149); });
      expect(header()).toBe(HEADERS.ready);
      await act(() => { vi.advanceTimersByTime(1); });
      expect(header()).toBe(HEADERS['driver-failed']);
    });

    it('the reboot page shows Enter after 300 ms', async () => {
      await toRebootPage();
      await act(() => { vi.advanceTimersByTime(299); });
      expect(screen.queryByRole('button', { name: ENTER })).toBeNull();
      await act(() => { vi.advanceTimersByTime(1); });
      expect(pageText()).toContain(text('reboot-ready', 'rebooted'));
      expect(screen.getByRole('button', { name: ENTER })).toBeTruthy();
    });
  });

  async function toErrorPage9() {
    await toInstallingPage();
    await settle('install_firmware', 'reject', "Couldn't identify the device com port");
    await act(() => { vi.advanceTimersByTime(1500); });
  }

  const CAUSE = 'brltty, the braille display program, took it. Remove brltty, then plug the board in again.';
  const LOG = '/home/person/.local/state/tolvane-installer/run-1.log';

  it('page 9 asks why and shows the cause as an alert, the run log and a way to its folder, below Try Again', async () => {
    await toErrorPage9();
    expect(host.callsTo('last_failure')).toHaveLength(1);
    expect(document.querySelector('.failure-details')).toBeNull();
    await settle('last_failure', 'resolve', { cause: CAUSE, log: LOG });

    expect(screen.getByRole('alert').textContent).toBe(CAUSE);
    expect(pageText()).toContain(text('error-firmware', 'reason'));
    expect(document.querySelector('.failure-log-path')!.textContent).toBe(`Run log: ${LOG}`);
    // Try Again stays first in the keyboard order; the folder button follows it.
    const buttons = screen.getAllByRole('button').map((b) => b.textContent);
    expect(buttons.indexOf(TRY_AGAIN)).toBeLessThan(buttons.indexOf("Show the log's folder"));

    await press("Show the log's folder");
    expect(host.callsTo('show_run_log_folder').map((c) => c.args)).toEqual([undefined]);
    await settle('show_run_log_folder', 'reject', 'no file manager');
    expect(screen.getByRole('status').textContent).toBe('The folder could not be opened; the path above leads to the log.');

    await press(TRY_AGAIN);
    expect(pageText()).not.toContain(CAUSE);
    expect(pageText()).toContain(text('installing', 'message'));
  });

  it('page 9 shows what it always did when the host knows no cause, has no log or cannot be asked', async () => {
    await toErrorPage9();
    await settle('last_failure', 'resolve', null);
    expect(document.querySelector('.failure-details')).toBeNull();

    await press(TRY_AGAIN);
    await settle('install_firmware', 'reject', 'again');
    await act(() => { vi.advanceTimersByTime(1500); });
    await settle('last_failure', 'resolve', { cause: CAUSE, log: null });
    expect(screen.getByRole('alert').textContent).toBe(CAUSE);
    expect(screen.queryByRole('button', { name: "Show the log's folder" })).toBeNull();

    await press(TRY_AGAIN);
    await settle('install_firmware', 'reject', 'and again');
    await act(() => { vi.advanceTimersByTime(1500); });
    await settle('last_failure', 'reject', 'command last_failure not found');
    expect(document.querySelector('.failure-details')).toBeNull();
    expect(pageText()).toContain(TRY_AGAIN);
  });

  it('page 8 does not ask for a cause', async () => {
    await goToAgreement();
    await act(() => { fireEvent.click(screen.getByLabelText(text('agreement', 'accept'))); });
    await press(NEXT);
    await settle('should_install_driver', 'resolve', true);
    await press(INSTALL);
    await settle('install_esp_driver', 'reject', 'no driver');
    await act(() => { vi.advanceTimersByTime(1500); });
    expect(header()).toBe(HEADERS['driver-failed']);
    expect(host.callsTo('last_failure')).toHaveLength(0);
  });

  it('Enter: a failed test shows its cause; the next press clears it until that one fails too', async () => {
    await toRebootPage();
    await act(() => { vi.advanceTimersByTime(3000); });
    await press(ENTER);
    await settle('test_light_js', 'reject', 'Error opening the serial port');
    await settle('last_failure', 'resolve', { cause: 'Another program holds the port. Close it.', log: LOG });
    expect(screen.getByRole('alert').textContent).toBe('Another program holds the port. Close it.');
    expect(header()).toBe(HEADERS.finish);

    await press(ENTER);
    expect(screen.queryByRole('alert')).toBeNull();
    await settle('test_light_js', 'reject', 'Error getting light COM port');
    await settle('last_failure', 'resolve', { cause: 'No Tolvane was found. Plug it in.', log: null });
    expect(screen.getByRole('alert').textContent).toBe('No Tolvane was found. Plug it in.');
    expect(screen.getByRole('button', { name: ENTER })).toBeTruthy();

    await press(ENTER);
    await settle('test_light_js', 'resolve', null);
    expect(header()).toBe(HEADERS.complete);
  });
});
