import { useCallback, useState } from 'preact/hooks';
import { INITIAL_HEADER, type HandlePageCounter } from './navigation';
import { Sidebar } from './sidebar';
import { PageArea } from './page-area';

export function App() {
  const [pageCounter, setPageCounter] = useState(0);
  const [header, setHeader] = useState(INITIAL_HEADER);

  const handlePageCounter = useCallback<HandlePageCounter>((page, text) => {
    setPageCounter(page);
    if (text) setHeader(text);
  }, []);

  return (
    <>
      <div class="background-gradient" />
      <div class="frame">
        <header class="frame-header background-footer-gradient">
          <h1 class="header-text">{header}</h1>
        </header>
        <div class="body-row">
          <Sidebar pageCounter={pageCounter} />
          <div class="divider" />
          <main class="page-area">
            <PageArea pageCounter={pageCounter} handlePageCounter={handlePageCounter} />
          </main>
        </div>
        <footer class="frame-footer background-footer-gradient" />
      </div>
    </>
  );
}
