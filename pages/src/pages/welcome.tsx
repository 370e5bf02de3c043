import { useLayoutEffect, useState } from 'preact/hooks';
import { invoke } from '../host';
import type { HandlePageCounter } from '../navigation';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';

export function WelcomePage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  // A build that carries development stand-in images says so, quietly. Asked
  // as the page appears, not after the next animation frame, which a hidden
  // window may hold back.
  const [developmentBuild, setDevelopmentBuild] = useState(false);
  useLayoutEffect(() => {
    let shown = true;
    invoke('carries_stand_in_images')
      .then((answer) => shown && setDevelopmentBuild(answer === true))
      .catch(() => {});
    return () => {
      shown = false;
    };
  }, []);

  return (
    <div class="page">
      <div class="welcome-text">
        <h2 class="welcome-title">Welcome to the Tolvane Setup Wizard</h2>
        <p class="welcome-lead">Setup Wizard will:</p>
        <ul class="welcome-list">
          <li>1.) Install the Tolvane USB Driver on your computer.</li>
          <li>2.) Upload software (v6.0.6) then it will test the Tolvane &amp; horn.</li>
        </ul>
        <p class="welcome-note">Please click "Install" to begin.</p>
      </div>
      <ImageButton
        label="Install"
        {...BUTTON_PICTURES.welcomeInstall}
        width={18}
        height={13.5}
        left={345}
        bottom={20}
        main
        onClick={() => handlePageCounter(1, 'End-User License Agreement')}
      />
      {developmentBuild && <p class="development-mark">development build</p>}
    </div>
  );
}
