// The keyboard and a screen reader: which control has the focus as each page
// appears, what the keys do, when the focus indicator may show, and what a
// screen reader is told of a new page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import * as host from './fake-host';
import { CONTINUE, ENTER, FINISH, HEADERS, INSTALL, NEXT, TRY_AGAIN, text } from '../texts';

vi.mock('../../src/host', () => import('./fake-host'));

const { App } = await import('../../src/app');
const { KEYBOARD_CLASS, watchKeyboardUse } = await import('../../src/keyboard');

const ACCEPT = text('agreement', 'accept');
const DECLINE = text('agreement', 'decline');

const header = () => document.querySelector('.header-text')!.textContent;
const focusedName = () => {
  const el = document.activeElement as HTMLElement | null;
  if (!el || el === document.body) return '';
  return el.getAttribute('aria-label') ?? el.closest('label')?.textContent?.trim() ?? el.textContent?.trim() ?? '';
};
const announced = () => document.querySelector('.screen-reader-only')!.textContent;
const key = (target: Element, name: string) =>
  act(() => { fireEvent.keyDown(target, { key: name }); });
const press = (name: string) => act(() => { fireEvent.click(screen.getByRole('button', { name })); });
const settle = async (name: string, how: 'resolve' | 'reject', value: unknown) => {
  const pending = host.callsTo(name);
  await act(async () => pending[pending.length - 1][how](value as never));
};
const progress = (code: number) =>
  act(() => { host.emit('progress-bar-message', JSON.stringify({ message: `m${code}`, code: String(code) })); });

async function toAgreement() {
  await press(INSTALL);
  for (let i = 0; i < 5; i++) await act(async () => {}); // the agreement's fetch
}

async function toInstalling() {
  await toAgreement();
  await act(() => { fireEvent.click(screen.getByLabelText(ACCEPT)); });
  await press(NEXT);
  await settle('should_install_driver', 'resolve', false);
  await press(CONTINUE);
}

async function toRebooted() {
  await toInstalling();
  progress(7);
  await act(() => { vi.advanceTimersByTime(101 * 200); });
  await press(CONTINUE);
  await act(() => { vi.advanceTimersByTime(3000); });
}

describe('keyboard and screen reader', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    host.resetHost();
    vi.stubGlobal('fetch', vi.fn(async () => ({ ok: true, status: 200, statusText: 'OK', text: async () => '<p>x</p>' })));
    render(<App />);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('each page gives its main control the focus as it appears, and a screen reader hears its title', async () => {
    const seen: [string, string][] = [];
    const look = () => seen.push([focusedName(), announced()!]);
    look();
    await toAgreement();
    look();
    await act(() => { fireEvent.click(screen.getByLabelText(ACCEPT)); });
    await press(NEXT);
    await settle('should_install_driver', 'resolve', false);
    look();
    await press(CONTINUE);
    look();
    progress(7);
    await act(() => { vi.advanceTimersByTime(101 * 200); });
    look();
    await press(CONTINUE);
    await act(() => { vi.advanceTimersByTime(3000); });
    look();
    await press(ENTER);
    await settle('test_light_js', 'resolve', null);
    look();
    expect(seen).toEqual([
      [INSTALL, text('welcome', 'title')],
      [ACCEPT, text('agreement', 'read')],
      [CONTINUE, text('driver-success', 'title').trim()],
      // the installing page has nothing to press
      ['', text('installing', 'wait')],
      [CONTINUE, text('upload-complete', 'done')],
      // the reboot page's own live region says "Tolvane Rebooted."
      [ENTER, text('reboot-waiting', 'wait')],
      [FINISH, text('complete', 'go').trim()],
    ]);
  });

  it.each([
    ['the ready page', INSTALL, async () => {
      await toAgreement();
      await act(() => { fireEvent.click(screen.getByLabelText(ACCEPT)); });
      await press(NEXT);
      await settle('should_install_driver', 'resolve', true);
    }, text('ready', 'ready')],
    ['error page 9', TRY_AGAIN, async () => {
      await toInstalling();
      await settle('install_firmware', 'reject', 'no board');
      await act(() => { vi.advanceTimersByTime(1500); });
      await settle('last_failure', 'resolve', null);
    }, text('error-driver', 'title')],
  ])('%s gives %s the focus', async (_page, control, reach, title) => {
    await reach();
    expect(focusedName()).toBe(control);
    expect(announced()).toBe(title);
  });

  it('every page title is a heading', async () => {
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(text('welcome', 'title'));
    await toRebooted();
    expect(screen.getByRole('heading', { level: 2 }).textContent).toBe(text('reboot-ready', 'rebooted'));
    expect(announced()).toBe(text('reboot-waiting', 'wait'));
    expect(document.querySelector('.screen-reader-only')!.getAttribute('aria-live')).toBe('polite');
  });

  it('Space chooses the focused radio button, either way', async () => {
    await toAgreement();
    const accept = screen.getByLabelText(ACCEPT) as HTMLInputElement;
    const decline = screen.getByLabelText(DECLINE) as HTMLInputElement;
    expect(document.activeElement).toBe(accept);
    expect(decline.checked).toBe(true);
    await key(accept, ' ');
    expect([accept.checked, decline.checked]).toEqual([true, false]);
    decline.focus();
    await key(decline, ' ');
    expect([accept.checked, decline.checked]).toEqual([false, true]);
    await press(NEXT);
    expect(host.callsTo('should_install_driver')).toHaveLength(0);
  });

  it('the agreement text is in the Tab order', async () => {
    await toAgreement();
    expect((document.querySelector('.agreement-box') as HTMLElement).tabIndex).toBe(0);
  });

  it('Enter on the rebooted page tests the light wherever the focus is, once per press', async () => {
    await toRebooted();
    (document.activeElement as HTMLElement).blur();
    await key(document.body, 'Enter');
    expect(host.callsTo('test_light_js')).toHaveLength(1);
    await act(() => { fireEvent.keyDown(document.body, { key: 'Enter', repeat: true }); });
    expect(host.callsTo('test_light_js')).toHaveLength(1);
    await key(document.body, 'Enter');
    expect(host.callsTo('test_light_js')).toHaveLength(2);
    await key(document.body, 'a');
    expect(host.callsTo('test_light_js')).toHaveLength(2);
    await settle('test_light_js', 'resolve', null);
    expect(header()).toBe(HEADERS.complete);
  });

  it('Enter does nothing while the reboot page still waits', async () => {
    await toInstalling();
    progress(7);
    await act(() => { vi.advanceTimersByTime(101 * 200); });
    await press(CONTINUE);
    await key(document.body, 'Enter');
    expect(host.callsTo('test_light_js')).toHaveLength(0);
  });
});

describe('keyboard in use', () => {
  let undo: () => void;
  beforeEach(() => { undo = watchKeyboardUse(); });
  afterEach(() => undo());

  const used = () => document.documentElement.classList.contains(KEYBOARD_CLASS);

  it.each([
    ['Tab', true], ['ArrowDown', true], [' ', true], ['Enter', true], ['PageDown', true],
    ['a', false], ['Shift', false], ['Control', false],
  ])('%s marks it: %s', (name, marks) => {
    fireEvent.keyDown(document.body, { key: name });
    expect(used()).toBe(marks);
  });

  it('until the pointer is pressed', () => {
    fireEvent.keyDown(document.body, { key: 'Tab' });
    fireEvent.pointerDown(document.body);
    expect(used()).toBe(false);
  });
});
