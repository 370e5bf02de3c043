import { invoke } from '../host';
import { FAILURE_DELAY_MS, type HandlePageCounter } from '../navigation';
import { paced } from '../pace';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';

export function ReadyPage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  // Never disabled: each press is its own call, and each answer acts on its own.
  const install = () => {
    invoke('install_esp_driver').then(
      () => handlePageCounter(3, 'Installing'),
      () => {
        console.log('Errored');
        // Deliberately outlives the page: the error page follows whatever shows by then.
        setTimeout(() => handlePageCounter(8, 'Failed Driver Installation'), paced(FAILURE_DELAY_MS));
      },
    );
  };

  return (
    <div class="page">
      <div class="ready-text">
        <h2 class="ready-line">Setup Wizard is ready to install.</h2>
        <p class="ready-line">Please click "Install" to begin.</p>
      </div>
      <ImageButton
        label="Install"
        {...BUTTON_PICTURES.readyInstall}
        width={18}
        height={16}
        left={345}
        bottom={20}
        main
        onClick={install}
      />
    </div>
  );
}
