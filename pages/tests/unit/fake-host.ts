// A stand-in for the window shell's page module: every command call stays
// pending until the test settles it, and events are delivered by hand.
import { vi } from 'vitest';
import type { Json } from '../../src/host';

export type PendingCall = {
  name: string;
  args: Record<string, Json> | undefined;
  resolve(value: Json): void;
  reject(error: Json): void;
};

export const calls: PendingCall[] = [];
const handlers = new Map<string, Set<(payload: string) => void>>();

export const invoke = vi.fn((name: string, args?: Record<string, Json>) => {
  return new Promise<Json>((resolve, reject) => {
    calls.push({ name, args, resolve, reject });
  });
});

export const listen = vi.fn((event: string, handler: (payload: string) => void) => {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set!.delete(handler);
  };
});

export const exit = vi.fn((_code: number) => Promise.resolve<Json>(null));
export const openTarget = vi.fn();
export const query = vi.fn();

/** Delivers an event as the host would. */
export function emit(event: string, payload: string): void {
  for (const handler of [...(handlers.get(event) ?? [])]) handler(payload);
}

export function listenerCount(event: string): number {
  return handlers.get(event)?.size ?? 0;
}

export function callsTo(name: string): PendingCall[] {
  return calls.filter((call) => call.name === name);
}

export function resetHost(): void {
  calls.length = 0;
  handlers.clear();
  invoke.mockClear();
  listen.mockClear();
  exit.mockClear();
}
