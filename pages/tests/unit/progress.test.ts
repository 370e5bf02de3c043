import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ProgressStepper, STEP_INTERVAL_MS, parseProgressMessage, targetFor } from '../../src/progress';

describe('target percentage of a code', () => {
  it.each([
    [0, -58], [1, -29], [2, 0], [3, 29], [4, 58], [5, 87], [6, 116], [7, 145],
  ])('code %i heads for %i', (code, target) => {
    expect(targetFor(code)).toBe(target);
  });
});

describe('progress message payload', () => {
  it('takes the message unchanged and the code as a number', () => {
    expect(parseProgressMessage('{"message":"Almost done...","code":"5"}')).toEqual({
      message: 'Almost done...',
      code: 5,
    });
  });
  it('throws on a payload that is not JSON', () => {
    expect(() => parseProgressMessage('Almost done')).toThrow();
  });
});

describe('stepping', () => {
  let shown: number[];
  let completions: number[];
  let stepper: ProgressStepper;

  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    completions = [];
    // Completion records the shown value at the moment it fires, to pin the order of the two.
    stepper = new ProgressStepper(
      (value) => shown.push(value),
      () => completions.push(stepper.shown),
    );
    stepper.start();
  });
  afterEach(() => {
    stepper.stop();
    vi.useRealTimers();
  });

  const ticks = (n: number) => vi.advanceTimersByTime(n * STEP_INTERVAL_MS);

  it('on entry stops at 0 on the first tick', () => {
    expect(stepper.running).toBe(true);
    ticks(1);
    expect(shown).toEqual([0]);
    expect(stepper.running).toBe(false);
  });

  it.each([
    ['codes 0, 1, 2', [0, 1, 2]],
    ['codes 2, 0, 1', [2, 0, 1]],
    ['codes 1, 0', [1, 0]],
  ])('%s hold the bar at 0 %%', (_name, codes) => {
    for (const code of codes) {
      stepper.setTarget(targetFor(code));
      ticks(5);
    }
    expect(stepper.shown).toBe(0);
    expect(shown.every((v) => v === 0)).toBe(true);
  });

  it('a negative target keeps ticking and keeps the bar at 0', () => {
    stepper.setTarget(targetFor(0));
    ticks(50);
    expect(stepper.running).toBe(true);
    expect(stepper.shown).toBe(0);
  });

  it('code 3 reaches exactly 29 after 29 ticks and stops on the next', () => {
    ticks(1);
    stepper.setTarget(targetFor(3));
    ticks(28);
    expect(stepper.shown).toBe(28);
    ticks(1);
    expect(stepper.shown).toBe(29);
    expect(stepper.running).toBe(true);
    ticks(1);
    expect(stepper.running).toBe(false);
    ticks(10);
    expect(stepper.shown).toBe(29);
    expect(completions).toEqual([]);
  });

  it.each([6, 7])('code %i reaches 100 and completes on the same tick', (code) => {
    stepper.setTarget(targetFor(5));
    ticks(88);
    expect(stepper.shown).toBe(87);
    stepper.setTarget(targetFor(code));
    ticks(12);
    expect(stepper.shown).toBe(99);
    expect(completions).toEqual([]);
    ticks(1);
    expect(stepper.shown).toBe(100);
    expect(completions).toEqual([99]);
    expect(stepper.running).toBe(false);
    ticks(20);
    expect(completions).toHaveLength(1);
    expect(Math.max(...shown)).toBe(100);
  });

  it('a repeated target leaves the counting alone', () => {
    stepper.setTarget(targetFor(3));
    ticks(10);
    vi.advanceTimersByTime(STEP_INTERVAL_MS / 2);
    stepper.setTarget(targetFor(3));
    // Restarting would push the next tick a full interval away.
    vi.advanceTimersByTime(STEP_INTERVAL_MS / 2);
    expect(stepper.shown).toBe(11);
  });

  it('a new target while counting goes on upward from the shown value', () => {
    stepper.setTarget(targetFor(3));
    ticks(10);
    stepper.setTarget(targetFor(4));
    ticks(1);
    expect(stepper.shown).toBe(11);
    ticks(47);
    expect(stepper.shown).toBe(58);
  });

  it('a lower target drops to 0 on the next tick, then jumps to it', () => {
    stepper.setTarget(targetFor(4));
    ticks(60);
    expect(stepper.shown).toBe(58);
    stepper.setTarget(targetFor(3));
    ticks(1);
    expect(stepper.shown).toBe(0);
    ticks(1);
    expect(stepper.shown).toBe(29);
    expect(stepper.running).toBe(false);
  });

  it('stop ends the ticking for good', () => {
    stepper.setTarget(targetFor(3));
    ticks(3);
    stepper.stop();
    ticks(30);
    expect(stepper.shown).toBe(3);
  });
});
