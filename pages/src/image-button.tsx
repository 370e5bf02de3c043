import type { JSX } from 'preact';
import { useInitialFocus } from './focus';

type Props = {
  /** Accessible name: the word the picture shows. */
  label: string;
  picture: string;
  hoverPicture: string;
  /** Size in rem. */
  width: number;
  height: number;
  /** Distances in px from the window's left and bottom edges; absent for a button in the page's flow. */
  left?: number;
  bottom?: number;
  onClick: () => void;
  /** The page's main control: it takes the focus as it appears. */
  main?: boolean;
};

/** A picture button: the picture is its face, the hover picture replaces it under the pointer. */
export function ImageButton({ label, picture, hoverPicture, width, height, left, bottom, onClick, main = false }: Props) {
  const ref = useInitialFocus<HTMLButtonElement>(main);
  const style: JSX.CSSProperties = {
    '--face': `url(${picture})`,
    '--hover-face': `url(${hoverPicture})`,
    width: `${width}rem`,
    height: `${height}rem`,
  };
  if (left !== undefined && bottom !== undefined) {
    Object.assign(style, { position: 'fixed', left: `${left}px`, bottom: `${bottom}px`, zIndex: 3 });
  }
  return <button ref={ref} type="button" class="image-button" style={style} aria-label={label} onClick={onClick} />;
}
