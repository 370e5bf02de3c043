import type { HandlePageCounter } from '../navigation';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';

export function DriverSuccessPage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  return (
    <div class="page">
      <div class="driver-text">
        <h2 class="driver-title">{' Driver Install Success'}</h2>
        <p class="driver-line">Make sure your Tolvane is connected to the USB port and click continue.</p>
        <p class="driver-line driver-line-half">Now the program will be installed on the light!</p>
      </div>
      <ImageButton
        label="Continue"
        {...BUTTON_PICTURES.continue}
        width={18}
        height={16}
        left={340}
        bottom={10}
        main
        onClick={() => handlePageCounter(4)}
      />
    </div>
  );
}
