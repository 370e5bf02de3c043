import { render } from 'preact';
import { App } from './app';
import { preloadHoverPictures } from './button-pictures';
import { loadPace } from './pace';
import { watchKeyboardUse } from './keyboard';
import './style.css';

preloadHoverPictures();
watchKeyboardUse();
// Not awaited: the first page shows at once; the answer is in long before any wait starts.
void loadPace();
render(<App />, document.getElementById('root')!);
