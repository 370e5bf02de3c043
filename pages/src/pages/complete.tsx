import { exit } from '../host';
import { SIGNUP_URL } from '../links';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';

export function CompletePage() {
  return (
    <div class="page">
      <div class="complete-text">
        <h2 class="complete-title">{'Setup is complete. Please go to: '}</h2>
        <a class="signup-link" href={SIGNUP_URL}>
          Tolvane Signup
        </a>
        <p class="complete-line">to setup your Tolvane account.</p>
        <p class="complete-line">
          {'Click finish to close this program. Disconnect your Tolvane and plug into the USB power adapter.'}
        </p>
        <p class="complete-line">
          {'On your iPhones WiFi networks click on '}
          <span class="network-name">Tolvane</span>
          {' and follow the on screen instructions.'}
        </p>
      </div>
      <ImageButton
        label="Finish"
        {...BUTTON_PICTURES.finish}
        width={18}
        height={13.5}
        left={345}
        bottom={20}
        main
        onClick={() => void exit(0)}
      />
    </div>
  );
}
