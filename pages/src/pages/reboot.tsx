import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { invoke } from '../host';
import { lastFailure } from '../failure';
import type { HandlePageCounter } from '../navigation';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';
import { paced } from '../pace';

/** The device restarts on its own after the upload; the page only waits this long, at the shipped pace. */
export const REBOOT_WAIT_MS = 3000;

export function RebootPage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  const [status, setStatus] = useState('Please wait while the Tolvane reboots.');
  const [ready, setReady] = useState(false);
  // Why the last test failed; gone while the next one runs.
  const [cause, setCause] = useState<string | null>(null);

  useLayoutEffect(() => {
    const timer = setTimeout(() => {
      setStatus('Tolvane Rebooted.');
      setReady(true);
    }, paced(REBOOT_WAIT_MS));
    return () => clearTimeout(timer);
  }, []);

  const testLight = () => {
    setCause(null);
    invoke('test_light_js').then(
      () => handlePageCounter(7, 'Complete'),
      // The page stays and Enter can be pressed again; the person learns why.
      () => lastFailure().then((details) => setCause(details?.cause ?? null)),
    );
  };

  // "Press enter" means the key too, wherever the focus is. On the Enter
  // button the key already presses it; a key held down presses once.
  useEffect(() => {
    if (!ready) return;
    const enter = (event: KeyboardEvent) => {
      if (event.key !== 'Enter' || event.repeat) return;
      if (event.target instanceof Element && event.target.closest('button')) return;
      event.preventDefault();
      testLight();
    };
    window.addEventListener('keydown', enter);
    return () => window.removeEventListener('keydown', enter);
  }, [ready, handlePageCounter]);

  return (
    <div class="page">
      <div class="reboot-text">
        {/* Announces "Tolvane Rebooted." when the wait is over. */}
        <h2 class="reboot-line" aria-live="polite">
          {status}
        </h2>
        {ready && <p class="reboot-line">Press enter to test the Tolvane &amp; horn.</p>}
        {cause && (
          <p class="reboot-cause" role="alert">
            {cause}
          </p>
        )}
      </div>
      <div class="reboot-button-row">
        {ready && (
          <ImageButton label="Enter" {...BUTTON_PICTURES.enter} width={18} height={18} main onClick={testLight} />
        )}
      </div>
    </div>
  );
}
