/**
 * Moves the wizard to `page`. A missing or empty header keeps the one shown.
 * Pages may call it after they have been left (late failure delays); it acts
 * like any other call.
 */
export type HandlePageCounter = (page: number, header?: string) => void;

export const INITIAL_HEADER = 'Welcome to Tolvane Setup';

/** Delay between a failed host command and the error page, at the shipped pace. */
export const FAILURE_DELAY_MS = 1500;

export type WizardState = { pageCounter: number; header: string };

export function nextWizardState(state: WizardState, page: number, header?: string): WizardState {
  return { pageCounter: page, header: header ? header : state.header };
}
