import { useLayoutEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../host';
import { FAILURE_DELAY_MS, type HandlePageCounter } from '../navigation';
import { paced } from '../pace';
import { ProgressStepper, parseProgressMessage, parseShareMessage, targetFor, targetForShare } from '../progress';

export const PROGRESS_EVENT = 'progress-bar-message';
export const SHARE_EVENT = 'progress-bar-share';

export function InstallingPage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  const [message, setMessage] = useState('Starting...');
  const [shown, setShown] = useState(0);

  // Layout effect: the call, the subscription and the stepping start as the page appears,
  // not after the next animation frame, which a hidden window may hold back.
  useLayoutEffect(() => {
    const stepper = new ProgressStepper(setShown, () => handlePageCounter(5, 'Installing'));

    // Success changes nothing: the bar, fed by the progress messages, decides when to move on.
    invoke('install_firmware').catch(() => {
      console.log('Errored firmware');
      // Not cancelled when the page is left: a late failure still shows the error page.
      setTimeout(() => handlePageCounter(9, 'Installing'), paced(FAILURE_DELAY_MS));
    });

    let code: number | undefined;
    const unlisten = listen(PROGRESS_EVENT, (payload) => {
      let progress;
      try {
        progress = parseProgressMessage(payload);
      } catch (error) {
        console.error(error);
        return;
      }
      console.log(`Function message -> ${progress.message}`);
      setMessage(progress.message);
      code = progress.code;
      stepper.setTarget(targetFor(progress.code));
    });

    // How much of the stage's writing run is done: it moves the target
    // within the stage, and only while that stage's code stands.
    const unlistenShare = listen(SHARE_EVENT, (payload) => {
      let share;
      try {
        share = parseShareMessage(payload);
      } catch (error) {
        console.error(error);
        return;
      }
      if (share.code !== code) return;
      const target = targetForShare(share.code, share.share);
      if (target !== undefined) stepper.raiseTarget(target);
    });

    // The page has nothing to press: no key does anything here, not even
    // move the focus out of sight or scroll.
    const ignoreKey = (event: KeyboardEvent) => event.preventDefault();
    window.addEventListener('keydown', ignoreKey);

    stepper.start();
    return () => {
      unlisten();
      unlistenShare();
      window.removeEventListener('keydown', ignoreKey);
      stepper.stop();
    };
  }, [handlePageCounter]);

  return (
    <div class="page">
      <div class="installing-upper">
        <h2 id="installing-title" class="installing-title">Please wait while your Tolvane is being setup</h2>
        <div class="progress-panel">
          <p class="progress-message" aria-live="polite">
            {message}
          </p>
          <div
            class="progress-track"
            role="progressbar"
            aria-labelledby="installing-title"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={shown}
            aria-valuetext={`${shown}%`}
          >
            <div class="progress-fill" style={{ width: `${shown}%` }} />
            <span class="progress-label">{`${shown}%`}</span>
          </div>
        </div>
        <img class="loading" src="/loading.gif" alt="loading" />
      </div>
      <div class="installing-lower">
        <div class="flying" />
      </div>
    </div>
  );
}
