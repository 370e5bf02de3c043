// The page side of the window shell: calls host commands, receives events
// from the host, ends the program and opens outside targets.
//
// Transport: every request is a JSON text posted to the WebKit script message
// handler "tolvane" (WebKitGTK and WKWebView both offer it with a reply). The
// host always answers with an envelope, {ok: true, value} or {ok: false, error},
// so a rejected command reaches the page with its own JSON value.
// Events arrive the other way: the host evaluates
// `window.__tolvaneHost.deliver(event, payload)` with the payload as a string.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

type Envelope = { ok: true; value: Json } | { ok: false; error: Json };

type Request =
  | { kind: 'invoke'; name: string; args: Record<string, Json> }
  | { kind: 'exit'; code: number }
  | { kind: 'open_target'; target: string; app: string | null }
  | { kind: 'query'; what: 'product_name' | 'version' | 'window_title' | 'window_size' | 'scale_factor' };

interface MessageHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tolvane?: MessageHandler } };
    __tolvaneHost?: { deliver(event: string, payload: string): void };
  }
}

type Handler = (payload: string) => void;

const listeners = new Map<string, Set<Handler>>();

window.__tolvaneHost = {
  deliver(event: string, payload: string) {
    // Copy first: a handler may unsubscribe while we walk the set.
    for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
  },
};

async function send(request: Request): Promise<Json> {
  const handler = window.webkit?.messageHandlers?.tolvane;
  if (!handler) throw 'the installer window is not available';
  const envelope = (await handler.postMessage(JSON.stringify(request))) as Envelope;
  if (envelope.ok) return envelope.value;
  throw envelope.error;
}

/** Calls a host command; resolves with its value or rejects with its error value. */
export function invoke<T extends Json = Json>(name: string, args: Record<string, Json> = {}): Promise<T> {
  return send({ kind: 'invoke', name, args }) as Promise<T>;
}

/** Subscribes to an event of this window; returns the unsubscribe function. */
export function listen(event: string, handler: Handler): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set!.delete(handler);
  };
}

/** Ends the program at once with `code`. */
export function exit(code: number): Promise<Json> {
  return send({ kind: 'exit', code });
}

/** Opens a mail, telephone or web target with its default application. */
export function openTarget(target: string, app?: string): Promise<Json> {
  return send({ kind: 'open_target', target, app: app ?? null });
}

/** Read-only queries the shell always answers. */
export function query(
  what: 'product_name' | 'version' | 'window_title' | 'window_size' | 'scale_factor',
): Promise<Json> {
  return send({ kind: 'query', what });
}
