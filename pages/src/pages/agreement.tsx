import { useLayoutEffect, useState } from 'preact/hooks';
import { invoke } from '../host';
import type { HandlePageCounter } from '../navigation';
import { ImageButton } from '../image-button';
import { BUTTON_PICTURES } from '../button-pictures';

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

  const choose = (event: Event) => setAccepted((event.currentTarget as HTMLInputElement).value === 'true');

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
          <div class="agreement-box" dangerouslySetInnerHTML={{ __html: agreement }} />
        </div>
        <div role="radiogroup" aria-label="License agreement">
          <label class="terms-choice">
            <input type="radio" name="terms" value="true" checked={accepted} onChange={choose} />
            I accept the terms in the License Agreement
          </label>
          <label class="terms-choice">
            <input type="radio" name="terms" value="false" checked={!accepted} onChange={choose} />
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
