import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/preact';
import * as host from './fake-host';
import { HEADERS, MESSAGES, text } from '../texts';

vi.mock('../../src/host', () => import('./fake-host'));

const { InstallingPage } = await import('../../src/pages/installing');

const EVENT = 'progress-bar-message';
const progress = (code: number, message = `message ${code}`) =>
  act(() => { host.emit(EVENT, JSON.stringify({ message, code: String(code) })); });
const ticks = (n: number) => act(() => { vi.advanceTimersByTime(n * 200); });
const shownLabel = () => screen.getByRole('progressbar').textContent;
const SHARE_EVENT = 'progress-bar-share';
const share = (code: number, percent: number) =>
  act(() => { host.emit(SHARE_EVENT, JSON.stringify({ code: String(code), share: String(percent) })); });

describe('installing page', () => {
  let handlePageCounter: ReturnType<typeof vi.fn<(page: number, header?: string) => void>>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.resetHost();
    handlePageCounter = vi.fn();
    render(<InstallingPage handlePageCounter={handlePageCounter} />);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('on entry calls install_firmware with no arguments, then subscribes, and shows Starting... at 0%', () => {
    expect(host.invoke).toHaveBeenCalledTimes(1);
    expect(host.invoke.mock.calls[0][0]).toBe('install_firmware');
    expect(host.invoke.mock.calls[0][1] ?? {}).toEqual({});
    expect(host.listen).toHaveBeenCalledWith(EVENT, expect.any(Function));
    expect(host.invoke.mock.invocationCallOrder[0]).toBeLessThan(host.listen.mock.invocationCallOrder[0]);
    expect(screen.getByText(text('installing', 'message'))).toBeTruthy();
    expect(shownLabel()).toBe('0%');
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('0');
    expect((bar.querySelector('.progress-fill') as HTMLElement).style.width).toBe('0%');
  });

  it('shows each message, logs it, and counts up to the target of its code', () => {
    progress(3, MESSAGES[3]);
    expect(screen.getByText(MESSAGES[3])).toBeTruthy();
    expect(console.log).toHaveBeenCalledWith('Function message -> Collecting necessary resources...');
    ticks(29);
    expect(shownLabel()).toBe('29%');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('29');
    ticks(10);
    expect(shownLabel()).toBe('29%');
  });

  it('a repeated code updates the text without disturbing the count', () => {
    progress(3, 'first');
    ticks(10);
    act(() => { vi.advanceTimersByTime(100); });
    progress(3, 'second');
    act(() => { vi.advanceTimersByTime(100); });
    expect(screen.getByText('second')).toBeTruthy();
    expect(shownLabel()).toBe('11%');
  });

  it('a full run moves to page 5 with header "Installing" on the tick that shows 100', () => {
    for (const code of [0, 1, 2, 3]) progress(code);
    ticks(30);
    progress(4);
    ticks(30);
    progress(5);
    ticks(30);
    progress(6);
    progress(7);
    ticks(12);
    expect(shownLabel()).toBe('99%');
    expect(handlePageCounter).not.toHaveBeenCalled();
    ticks(1);
    expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(5, HEADERS.installing);
    expect(shownLabel()).toBe('100%');
  });

  it('success of install_firmware alone changes nothing', async () => {
    await act(async () => host.callsTo('install_firmware')[0].resolve(null));
    await ticks(100);
    expect(handlePageCounter).not.toHaveBeenCalled();
    expect(shownLabel()).toBe('0%');
  });

  it('failure shows page 9 1500 ms later, while messages and stepping go on meanwhile', async () => {
    await act(async () => host.callsTo('install_firmware')[0].reject('Couldn\'t identify the device com port'));
    expect(console.log).toHaveBeenCalledWith('Errored firmware');
    progress(3, 'still going');
    await ticks(7);
    expect(screen.getByText('still going')).toBeTruthy();
    expect(shownLabel()).toBe('7%');
    expect(handlePageCounter).not.toHaveBeenCalled();
    await act(() => { vi.advanceTimersByTime(100); });
    expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(9, HEADERS.installing);
  });

  it('a payload that is not JSON changes nothing', () => {
    progress(3, 'before');
    act(() => { host.emit(EVENT, 'not json'); });
    ticks(2);
    expect(screen.getByText('before')).toBeTruthy();
    expect(shownLabel()).toBe('2%');
  });

  it('leaving ends the subscription and the stepping, but not a pending failure delay', async () => {
    progress(3);
    ticks(5);
    await act(async () => host.callsTo('install_firmware')[0].reject('boom'));
    expect(host.listenerCount(EVENT)).toBe(1);
    cleanup();
    expect(host.listenerCount(EVENT)).toBe(0);
    expect(vi.getTimerCount()).toBe(1); // only the failure delay is left
    vi.advanceTimersByTime(1500);
    expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(9, HEADERS.installing);
  });

  describe('the share of a writing run, the second event', () => {
    // The bar at 58 under code 4, as when the application images start.
    const toCode4 = () => {
      for (const code of [0, 1, 2, 3]) progress(code);
      ticks(30);
      progress(4, MESSAGES[4]);
      ticks(30);
      expect(shownLabel()).toBe('58%');
    };

    it('subscribes as the page appears and lets go when it is left', () => {
      expect(host.listenerCount(SHARE_EVENT)).toBe(1);
      cleanup();
      expect(host.listenerCount(SHARE_EVENT)).toBe(0);
    });

    it.each([
      // [what, the shares of code 4's run, then code 5 and its shares, the bar where it stands]
      ['half the application images', [50], [], 72],
      ['all of them', [25, 50, 100], [], 87],
      ['the file system under way', [100], [50], 93],
      ['all of the file system', [100], [100], 99],
    ])('%s', (_what, appShares, fsShares, standsAt) => {
      toCode4();
      for (const percent of appShares) {
        share(4, percent);
        ticks(40);
      }
      if (fsShares.length) {
        progress(5, MESSAGES[5]);
        for (const percent of fsShares) {
          share(5, percent);
          ticks(40);
        }
      }
      ticks(20);
      expect(shownLabel()).toBe(`${standsAt}%`);
      expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(String(standsAt));
      expect(handlePageCounter).not.toHaveBeenCalled();
    });

    it('moves the bar one point per step, never back, and only code 6 brings it to 100', () => {
      toCode4();
      const seen: number[] = [];
      const look = () => seen.push(Number(shownLabel()!.replace('%', '')));
      for (const percent of [10, 40, 30, 70, 100]) {
        share(4, percent);
        for (let i = 0; i < 12; i++) { ticks(1); look(); }
      }
      progress(5, MESSAGES[5]);
      for (const percent of [20, 100, 60]) {
        share(5, percent);
        for (let i = 0; i < 12; i++) { ticks(1); look(); }
      }
      expect(seen).toEqual([...seen].sort((a, b) => a - b));
      expect(seen.every((v, i) => i === 0 || v - seen[i - 1] <= 1)).toBe(true);
      expect(Math.max(...seen)).toBe(99);
      expect(handlePageCounter).not.toHaveBeenCalled();
      progress(6, MESSAGES[6]);
      ticks(1);
      expect(shownLabel()).toBe('100%');
      expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(5, HEADERS.installing);
    });

    it.each([
      ['a share of a stage that does not stand', () => share(5, 80)],
      ['a share of a stage with no run', () => share(3, 80)],
      ['a payload that is not JSON', () => act(() => { host.emit(SHARE_EVENT, '80 %'); })],
    ])('%s changes nothing', (_what, send) => {
      toCode4();
      send();
      ticks(20);
      expect(shownLabel()).toBe('58%');
      expect(screen.getByText(MESSAGES[4])).toBeTruthy();
    });

    it('keeps the steps at 200 ms', () => {
      toCode4();
      share(4, 100);
      act(() => { vi.advanceTimersByTime(199); });
      expect(shownLabel()).toBe('58%');
      act(() => { vi.advanceTimersByTime(1); });
      expect(shownLabel()).toBe('59%');
      ticks(5);
      expect(shownLabel()).toBe('64%');
    });

    it('leaves the message alone', () => {
      toCode4();
      share(4, 50);
      expect(screen.getByText(MESSAGES[4])).toBeTruthy();
    });
  });

  it('no key acts while the page shows', () => {
    for (const key of ['Tab', 'Enter', ' ', 'PageDown', 'ArrowDown', 'Escape']) {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      document.body.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
    }
    expect(host.invoke).toHaveBeenCalledTimes(1);
  });
});
