import { useLayoutEffect, useRef } from 'preact/hooks';

/**
 * A ref whose element takes the focus as it appears: each page's main
 * control, so that a keyboard user starts there. The page does not scroll
 * for it; everything a page shows is in view.
 */
export function useInitialFocus<T extends HTMLElement>(enabled = true) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    if (enabled) ref.current?.focus({ preventScroll: true });
  }, [enabled]);
  return ref;
}
