import type { HandlePageCounter } from '../navigation';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';

export function UploadCompletePage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  return (
    <div class="page">
      <div class="upload-text">
        <h2 class="upload-line">Upload Complete.</h2>
        <p class="upload-line">Press continue to reboot the Tolvane.</p>
      </div>
      <ImageButton
        label="Continue"
        {...BUTTON_PICTURES.continue}
        width={18}
        height={16}
        left={345}
        bottom={10}
        main
        onClick={() => handlePageCounter(6, 'Finish Setup')}
      />
    </div>
  );
}
