import { invoke } from './host';

// The pages pace themselves (the bar's step, the reboot page's wait, the
// delay before an error page). A test that does not look at that pacing
// starts the program with a shorter one; a person's run never does, and
// then every wait is exactly the shipped one.

/** The share of each shipped wait in force, in percent. */
let pacePercent = 100;

/** The wait of `shippedMs` at the pace in force. */
export function paced(shippedMs: number): number {
  return (shippedMs * pacePercent) / 100;
}

/**
 * Asks the host once, as the pages start, for the pace it was started with.
 * It can only shorten: anything but a whole percent from 1 to 100, or no
 * answer, leaves the shipped pace. A wait already running keeps its length.
 */
export function loadPace(): Promise<void> {
  return invoke('page_pace_percent').then(
    (value) => {
      if (typeof value === 'number' && Number.isInteger(value) && value >= 1 && value <= 100) pacePercent = value;
    },
    () => {},
  );
}
