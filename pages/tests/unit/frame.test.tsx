import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/preact';
import { nextWizardState } from '../../src/navigation';
import { Sidebar } from '../../src/sidebar';
import { HEADERS } from '../texts';

vi.mock('../../src/host', () => import('./fake-host'));
const { PageArea } = await import('../../src/page-area');

afterEach(cleanup);

describe('handlePageCounter state rule', () => {
  const before = { pageCounter: 3, header: HEADERS.driver };
  it.each([
    ['a header', HEADERS.finish, HEADERS.finish],
    ['an empty header', '', HEADERS.driver],
    ['no header', undefined, HEADERS.driver],
  ])('with %s', (_name, header, expected) => {
    expect(nextWizardState(before, 4, header)).toEqual({ pageCounter: 4, header: expected });
  });
});

describe('sidebar dots', () => {
  it.each([
    [8, ['done', 'done', 'current', 'to-come']],
    [9, ['done', 'done', 'current', 'to-come']],
    [-1, ['current', 'to-come', 'to-come', 'to-come']],
    [12, ['done', 'done', 'done', 'current']],
  ])('page %i', (page, states) => {
    const { container } = render(<Sidebar pageCounter={page} />);
    const dots = [...container.querySelectorAll('.step-dot')].map((dot) => dot.className.replace('step-dot step-dot-', ''));
    expect(dots).toEqual(states);
    expect(container.querySelectorAll('[aria-current="step"]')).toHaveLength(1);
  });
});

describe('page area', () => {
  it.each([-1, 10, 12, 2.5])('page %s shows nothing', (page) => {
    const { container } = render(<PageArea pageCounter={page} handlePageCounter={() => {}} />);
    expect(container.innerHTML).toBe('');
  });
});
