import { useLayoutEffect, useState } from 'preact/hooks';
import { invoke } from '../host';
import type { HandlePageCounter } from '../navigation';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';
import { useInitialFocus } from '../focus';

/** Paragraph marks carry no margin here, so a break after each leaves the blank line between them. */
export function spaceParagraphs(agreement: string): string {
  return agreement.replaceAll('</p>', '</p><br>');
}

export function AgreementPage({ handlePageCounter }: { handlePageCounter: HandlePageCounter }) {
  const [agreement, setAgreement] = useState('');
  const [accepted, setAccepted] = useState(false);

  useLayoutEffect(() => {
    fetch('/agreement.txt')
      .then((response) => {
        if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
        return response.text();
      })
      .then((text) => setAgreement(spaceParagraphs(text)))
      .catch((error) => console.log('Error fetching agreement:', error));
  }, []);

  const acceptRef = useInitialFocus<HTMLInputElement>();

  const choose = (event: Event) => setAccepted((event.currentTarget as HTMLInputElement).value === 'true');
  // Space chooses the focused radio button, also the one not chosen yet that
  // the page gives the focus to; engines differ in whether it does by itself.
  const chooseBySpace = (event: KeyboardEvent) => {
    if (event.key !== ' ') return;
    event.preventDefault();
    choose(event);
  };

  const next = () => {
    if (!accepted) return;
    invoke('should_install_driver').then(
      (needsDriver) =>
        needsDriver ? handlePageCounter(2, 'Ready to Install') : handlePageCounter(3, 'Driver Installed'),
      () => {},
    );
  };

  return (
    <div class="page">
      <div class="agreement-text">
        <h2 class="agreement-title">Please read the following license agreement carefully.</h2>
        <div class="agreement-row">
          {/* In the Tab order, so that the arrow keys and Page Down scroll it. */}
          <div class="agreement-box" tabIndex={0} dangerouslySetInnerHTML={{ __html: agreement }} />
        </div>
        <div role="radiogroup" aria-label="License agreement">
          <label class="terms-choice">
            <input
              ref={acceptRef}
              type="radio"
              name="terms"
              value="true"
              checked={accepted}
              onChange={choose}
              onKeyDown={chooseBySpace}
            />
            I accept the terms in the License Agreement
          </label>
          <label class="terms-choice">
            <input
              type="radio"
              name="terms"
              value="false"
              checked={!accepted}
              onChange={choose}
              onKeyDown={chooseBySpace}
            />
            I do not accept the terms in the License Agreement
          </label>
        </div>
      </div>
      <div class="next-clip">
        <ImageButton label="Next" {...BUTTON_PICTURES.next} width={18} height={13.5} onClick={next} />
      </div>
    </div>
  );
}
