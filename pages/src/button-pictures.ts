/** Each picture button's face and the picture that replaces it under the pointer. */
export const BUTTON_PICTURES = {
  welcomeInstall: { picture: '/1.png', hoverPicture: '/1h.png' },
  next: { picture: '/2.png', hoverPicture: '/2h.png' },
  readyInstall: { picture: '/3.png', hoverPicture: '/3h.png' },
  continue: { picture: '/4.png', hoverPicture: '/4h.png' },
  enter: { picture: '/5.png', hoverPicture: '/5h.png' },
  finish: { picture: '/6.png', hoverPicture: '/6h.png' },
} as const;

// Held for the whole run, so the loaded pictures stay in the page's cache.
const preloaded: HTMLImageElement[] = [];

/**
 * Loads every hover picture up front. A hover picture is otherwise fetched on
 * the first hover, and until it arrives the button shows no face at all; the
 * pointer often already rests where the next page's button appears.
 */
export function preloadHoverPictures() {
  for (const { hoverPicture } of Object.values(BUTTON_PICTURES)) {
    const image = new Image();
    image.src = hoverPicture;
    preloaded.push(image);
  }
}
