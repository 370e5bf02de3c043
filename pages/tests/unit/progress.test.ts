import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ProgressStepper,
  STEP_INTERVAL_MS,
  parseProgressMessage,
  parseShareMessage,
  targetFor,
  targetForShare,
} from '../../src/progress';
import { MESSAGES } from '../texts';

describe('target percentage of a code', () => {
  it.each([
    [0, -58], [1, -29], [2, 0], [3, 29], [4, 58], [5, 87], [6, 116], [7, 145],
  ])('code %i heads for %i', (code, target) => {
    expect(targetFor(code)).toBe(target);
  });
});

describe('target percentage of a writing run\'s share', () => {
  it.each([
    // code 4: from 58 toward 87 with the application images
    [4, 0, 58], [4, 50, 72], [4, 99, 86], [4, 100, 87],
    // code 5: from 87 toward 99 with the file system, never 100
    [5, 0, 87], [5, 50, 93], [5, 100, 99],
    // shares outside 0..100 are held to it
    [4, 250, 87], [5, -5, 87],
  ])('code %i at %i %% heads for %i', (code, share, target) => {
    expect(targetForShare(code, share)).toBe(target);
  });
  it.each([0, 1, 2, 3, 6, 7])('code %i has no run to follow', (code) => {
    expect(targetForShare(code, 50)).toBeUndefined();
  });
  it('a share that is no number moves nothing', () => {
    expect(targetForShare(4, Number('lots'))).toBeUndefined();
  });
  it('reads the payload\'s code and share as numbers; throws on text that is not JSON', () => {
    expect(parseShareMessage('{ "code": "4", "share": "42" }')).toEqual({ code: 4, share: 42 });
    expect(() => parseShareMessage('42 %')).toThrow();
  });
});

describe('progress message payload', () => {
  it('takes the message unchanged and the code as a number', () => {
    expect(parseProgressMessage('{"message":"Almost done...","code":"5"}')).toEqual({
      message: MESSAGES[5],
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

  describe('a target raised by a writing run\'s share', () => {
    // The bar stands at 58, the target of code 4, before the shares come.
    beforeEach(() => {
      stepper.setTarget(targetFor(4));
      ticks(60);
      shown.length = 0;
    });

    it('a bar that stands counts again, one point per step', () => {
      stepper.raiseTarget(61);
      ticks(1);
      expect(shown).toEqual([59]);
      ticks(2);
      expect(shown).toEqual([59, 60, 61]);
      ticks(5);
      expect(stepper.shown).toBe(61);
      expect(stepper.running).toBe(false);
    });

    it('raises arriving faster than the steps never hold the counting back', () => {
      // A share every 50 ms: a restart each time would never let a step through.
      for (let target = 59; target <= 78; target++) {
        stepper.raiseTarget(target);
        vi.advanceTimersByTime(STEP_INTERVAL_MS / 4);
      }
      // 20 raises over 1 s: five steps of 200 ms, each of one point.
      expect(shown).toEqual([59, 60, 61, 62, 63]);
      ticks(15);
      expect(stepper.shown).toBe(78);
    });

    it.each([
      ['equal', 58],
      ['lower', 40],
      ['below zero', -29],
    ])('an %s target changes nothing: the bar never moves back', (_name, target) => {
      stepper.raiseTarget(target);
      ticks(10);
      expect(shown).toEqual([]);
      expect(stepper.target).toBe(58);
      expect(stepper.running).toBe(false);
    });

    it('the highest share of the file system run stops at 99; only the next code completes', () => {
      stepper.setTarget(targetFor(5));
      stepper.raiseTarget(99);
      ticks(100);
      expect(stepper.shown).toBe(99);
      expect(completions).toEqual([]);
      stepper.setTarget(targetFor(6));
      ticks(1);
      expect(completions).toEqual([99]);
      expect(stepper.shown).toBe(100);
    });
  });

  it('stop ends the ticking for good', () => {
    stepper.setTarget(targetFor(3));
    ticks(3);
    stepper.stop();
    ticks(30);
    expect(stepper.shown).toBe(3);
  });
});
