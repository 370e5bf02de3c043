import { invoke, type Json } from './host';

/** Why the last installation or light test failed, as the host tells it. */
export type FailureDetails = { cause: string; log: string | null };

function isDetails(value: Json): value is { cause: string; log: string | null } {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    typeof value.cause === 'string' &&
    value.cause !== '' &&
    (value.log === null || typeof value.log === 'string')
  );
}

/**
 * Asks the host why the last failure happened. A host that knows nothing,
 * or cannot be asked, gives null: the page then shows what it always did.
 */
export async function lastFailure(): Promise<FailureDetails | null> {
  try {
    const value = await invoke('last_failure');
    return isDetails(value) ? { cause: value.cause, log: value.log } : null;
  } catch {
    return null;
  }
}

/** Has the host show the run log's folder; the host alone decides which folder that is. */
export function showRunLogFolder(): Promise<Json> {
  return invoke('show_run_log_folder');
}
