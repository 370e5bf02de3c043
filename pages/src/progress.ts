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
