// Whether the person is using the keyboard, as a class on the document's root.
// The focus indicator (style.css) shows only then: a page gives its main
// control the focus as it appears, and engines may draw :focus-visible for a
// focus no key asked for, yet a person with a pointer must see the pages
// exactly as they were drawn.

export const KEYBOARD_CLASS = 'keyboard-in-use';

/** Keys that move the focus or use the focused control. */
const KEYBOARD_KEYS = new Set([
  'Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ' ', 'Enter', 'PageUp', 'PageDown', 'Home', 'End',
]);

/** Marks the root while the keyboard is in use, until the next press of the pointer; returns the undo. */
export function watchKeyboardUse(root: HTMLElement = document.documentElement): () => void {
  const key = (event: KeyboardEvent) => {
    if (KEYBOARD_KEYS.has(event.key)) root.classList.add(KEYBOARD_CLASS);
  };
  const pointer = () => root.classList.remove(KEYBOARD_CLASS);
  // Capturing, so that no page's own handling of a key can hide it.
  window.addEventListener('keydown', key, true);
  window.addEventListener('pointerdown', pointer, true);
  return () => {
    window.removeEventListener('keydown', key, true);
    window.removeEventListener('pointerdown', pointer, true);
    root.classList.remove(KEYBOARD_CLASS);
  };
}
