import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/preact';
import * as host from './fake-host';

vi.mock('../../src/host', () => import('./fake-host'));

const { InstallingPage } = await import('../../src/pages/installing');

const EVENT = 'progress-bar-message';
const progress = (code: number, message = `message ${code}`) =>
  act(() => { host.emit(EVENT, JSON.stringify({ message, code: String(code) })); });
const ticks = (n: number) => act(() => { vi.advanceTimersByTime(n * 200); });
const shownLabel = () => screen.getByRole('progressbar').textContent;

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
    expect(screen.getByText('Starting...')).toBeTruthy();
    expect(shownLabel()).toBe('0%');
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('0');
    expect((bar.querySelector('.progress-fill') as HTMLElement).style.width).toBe('0%');
  });

  it('shows each message, logs it, and counts up to the target of its code', () => {
    progress(3, 'Collecting necessary resources...');
    expect(screen.getByText('Collecting necessary resources...')).toBeTruthy();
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
    expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(5, 'Installing');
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
    expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(9, 'Installing');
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
    expect(handlePageCounter).toHaveBeenCalledExactlyOnceWith(9, 'Installing');
  });
});
