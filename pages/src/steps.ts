/** The sidebar's steps, in the order the wizard walks them. */
export const STEPS = [
  'Collecting Information',
  'Preparing Installation',
  'Installing',
  'Finalizing Installation',
] as const;

/** Which sidebar step a page number belongs to; the error pages sit on "Installing". */
export function currentStep(page: number): number {
  if (page < 2) return 0;
  if (page <= 3) return 1;
  if (page <= 4 || page === 8 || page === 9) return 2;
  return 3;
}

export type StepState = 'done' | 'current' | 'to-come';

export function stepState(index: number, current: number): StepState {
  if (index < current) return 'done';
  if (index === current) return 'current';
  return 'to-come';
}
