import { render } from 'preact';
import { App } from './app';
import { preloadHoverPictures } from './button-pictures';
import './style.css';

preloadHoverPictures();
render(<App />, document.getElementById('root')!);
