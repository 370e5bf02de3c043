import { describe, expect, it } from 'vitest';
import { currentStep, stepState } from '../../src/steps';

describe('current step of a page number', () => {
  // [page, step]: error pages 8 and 9 belong to "Installing"; unknown numbers fall to the ends.
  const table: [number, number][] = [
    [-1, 0], [0, 0], [1, 0],
    [2, 1], [3, 1],
    [4, 2],
    [5, 3], [6, 3], [7, 3],
    [8, 2], [9, 2],
    [10, 3], [11, 3], [12, 3],
  ];
  it.each(table)('page %i is on step %i', (page, step) => {
    expect(currentStep(page)).toBe(step);
  });
});

describe('dot state', () => {
  it.each([
    [0, 2, 'done'],
    [1, 2, 'done'],
    [2, 2, 'current'],
    [3, 2, 'to-come'],
    [0, 0, 'current'],
    [3, 3, 'current'],
  ] as const)('step %i with current step %i is %s', (index, current, state) => {
    expect(stepState(index, current)).toBe(state);
  });
});
