import { paced } from './pace';

/** How often the shown percentage moves one point toward the target, at the shipped pace. */
export const STEP_INTERVAL_MS = 200;

/** The host's stage code turned into the percentage the bar heads for. */
export function targetFor(code: number): number {
  return (code - 2) * 29;
}

export type ProgressMessage = { message: string; code: number };

/** Reads one "progress-bar-message" payload; throws on text that is not JSON. */
export function parseProgressMessage(payload: string): ProgressMessage {
  const { message, code } = JSON.parse(payload) as { message: string; code: string | number };
  return { message, code: Number(code) };
}

/** The stretch of the bar each writing run's share covers, by the code of its stage. */
const SHARE_SPANS = new Map<number, [number, number]>([
  [4, [targetFor(4), targetFor(5)]],
  [5, [targetFor(5), 99]],
]);

/**
 * Where a stage's writing run takes the bar: while code 4 stands the
 * application images move it from 58 toward 87 (the next stage's target),
 * while code 5 stands the file system from 87 toward 99, so that only the
 * last codes bring it to 100. Other codes have no run to follow.
 */
export function targetForShare(code: number, share: number): number | undefined {
  const span = SHARE_SPANS.get(code);
  if (span === undefined || !Number.isFinite(share)) return undefined;
  const [from, to] = span;
  return from + Math.floor(((to - from) * Math.min(Math.max(share, 0), 100)) / 100);
}

export type ShareMessage = { code: number; share: number };

/** Reads one "progress-bar-share" payload; throws on text that is not JSON. */
export function parseShareMessage(payload: string): ShareMessage {
  const { code, share } = JSON.parse(payload) as { code: string | number; share: string | number };
  return { code: Number(code), share: Number(share) };
}

/**
 * Moves the shown percentage toward the target one point per tick. Upward it
 * counts; downward it drops to 0 and then lands on the target. Reaching 100 ends
 * the installation on screen, so that tick also reports completion.
 */
export class ProgressStepper {
  private shownValue = 0;
  private targetValue = 0;
  private direction = -1;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly onShown: (shown: number) => void,
    private readonly onComplete: () => void,
  ) {}

  get shown(): number {
    return this.shownValue;
  }

  get target(): number {
    return this.targetValue;
  }

  /** Begins stepping toward the current target (0 on a fresh bar). */
  start(): void {
    this.stop();
    this.direction = this.targetValue > this.shownValue ? 1 : -1;
    this.timer = setInterval(() => this.tick(), paced(STEP_INTERVAL_MS));
  }

  /** A new target restarts the stepping; the same target again changes nothing. */
  setTarget(target: number): void {
    if (Object.is(target, this.targetValue)) return;
    this.targetValue = target;
    this.start();
  }

  /**
   * A target that only ever rises, from the share of a writing run. A bar
   * already counting up goes on at its pace toward the higher target; a bar
   * that stands starts counting again. A lower or equal target changes
   * nothing, so the bar never moves back for it.
   */
  raiseTarget(target: number): void {
    if (!(target > this.targetValue)) return;
    this.targetValue = target;
    if (!this.running || this.direction < 0) this.start();
  }

  stop(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  get running(): boolean {
    return this.timer !== undefined;
  }

  private tick(): void {
    const w = this.shownValue;
    const up = this.direction > 0;
    if ((up && w >= this.targetValue) || (!up && w <= this.targetValue)) {
      this.stop();
      this.show(this.targetValue);
    } else if (w + this.direction === 100) {
      this.stop();
      this.onComplete();
      this.show(100);
    } else if (!up) {
      this.show(0);
    } else {
      this.show(w + 1);
    }
  }

  private show(value: number): void {
    this.shownValue = value;
    this.onShown(value);
  }
}
