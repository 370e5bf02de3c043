import { useCallback, useEffect, useState } from 'preact/hooks';
import { INITIAL_HEADER, nextWizardState, type HandlePageCounter, type WizardState } from './navigation';
import { Sidebar } from './sidebar';
import { PageArea } from './page-area';

export function App() {
  const [{ pageCounter, header }, setState] = useState<WizardState>({ pageCounter: 0, header: INITIAL_HEADER });

  // One state object, so the header, the sidebar and the page always change together.
  const handlePageCounter = useCallback<HandlePageCounter>((page, text) => {
    setState((state) => nextWizardState(state, page, text));
  }, []);

  // A screen reader hears each new page by its title, its heading: said
  // politely, so that it follows what the page's focused control says.
  const [announcement, setAnnouncement] = useState('');
  useEffect(() => {
    setAnnouncement(document.querySelector('.page-area h2')?.textContent?.trim() ?? '');
  }, [pageCounter]);

  return (
    <>
      <div class="background-gradient" />
      <div class="frame">
        <header class="frame-header background-footer-gradient">
          {/* Polite: a screen reader announces each new header once it has finished speaking. */}
          <h1 class="header-text" aria-live="polite">
            {header}
          </h1>
        </header>
        <div class="body-row">
          <Sidebar pageCounter={pageCounter} />
          <div class="divider" />
          <main class="page-area">
            <PageArea pageCounter={pageCounter} handlePageCounter={handlePageCounter} />
          </main>
        </div>
        <footer class="frame-footer background-footer-gradient" />
        <p class="screen-reader-only" aria-live="polite">
          {announcement}
        </p>
      </div>
    </>
  );
}
