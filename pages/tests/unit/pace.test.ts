import { describe, expect, it, vi } from 'vitest';

vi.mock('../../src/host', () => import('./fake-host'));

// Fresh modules each case: the pace is the pages' state for their whole run.
async function freshPace() {
  vi.resetModules();
  const pace = await import('../../src/pace');
  // The host module as the fresh pace module sees it: the fake.
  const host = (await import('../../src/host')) as unknown as typeof import('./fake-host');
  host.resetHost();
  return { ...pace, host };
}

const SHIPPED = [200, 1500, 3000];

describe('the pace of the pages', () => {
  it('is the shipped one until the host has answered', async () => {
    const { paced, loadPace, host } = await freshPace();
    expect(SHIPPED.map(paced)).toEqual(SHIPPED);
    void loadPace();
    expect(host.callsTo('page_pace_percent').map((c) => c.args)).toEqual([undefined]);
    expect(SHIPPED.map(paced)).toEqual(SHIPPED);
  });

  it.each([
    ['10', 'resolve', 10, [20, 150, 300]],
    ['1', 'resolve', 1, [2, 15, 30]],
    ['100', 'resolve', 100, SHIPPED],
    ['a host that knows no pace', 'reject', 'command page_pace_percent not found', SHIPPED],
    ['0', 'resolve', 0, SHIPPED],
    ['101: it can only shorten', 'resolve', 101, SHIPPED],
    ['12.5', 'resolve', 12.5, SHIPPED],
    ['-5', 'resolve', -5, SHIPPED],
    ['"10" as text', 'resolve', '10', SHIPPED],
    ['null', 'resolve', null, SHIPPED],
  ] as const)('answered %s, uses the waits it gives', async (_name, how, answer, expected) => {
    const { paced, loadPace, host } = await freshPace();
    const loaded = loadPace();
    const [call] = host.callsTo('page_pace_percent');
    call[how](answer as never);
    await loaded;
    expect(SHIPPED.map(paced)).toEqual(expected);
  });
});
