import { Fragment } from 'preact';
import type { HandlePageCounter } from './navigation';
import { WelcomePage } from './pages/welcome';
import { AgreementPage } from './pages/agreement';
import { ReadyPage } from './pages/ready';
import { DriverSuccessPage } from './pages/driver-success';
import { InstallingPage } from './pages/installing';
import { UploadCompletePage } from './pages/upload-complete';
import { RebootPage } from './pages/reboot';
import { CompletePage } from './pages/complete';
import { ErrorPage } from './pages/error';

export const DRIVER_FAILED_REASON =
  'Failed to install the driver on your PC.  Did you run the installer as Administrator by right clicking on the file to run it?';
export const FIRMWARE_FAILED_REASON = 'Make sure your Tolvane is connected to the USB and click continue.';

type Props = { pageCounter: number; handlePageCounter: HandlePageCounter };

function pageFor({ pageCounter, handlePageCounter }: Props) {
  const nav = { handlePageCounter };
  switch (pageCounter) {
    case 0: return <WelcomePage {...nav} />;
    case 1: return <AgreementPage {...nav} />;
    case 2: return <ReadyPage {...nav} />;
    case 3: return <DriverSuccessPage {...nav} />;
    case 4: return <InstallingPage {...nav} />;
    case 5: return <UploadCompletePage {...nav} />;
    case 6: return <RebootPage {...nav} />;
    case 7: return <CompletePage />;
    case 8: return <ErrorPage {...nav} failedReason={DRIVER_FAILED_REASON} lastPage={2} />;
    case 9: return <ErrorPage {...nav} failedReason={FIRMWARE_FAILED_REASON} lastPage={4} explainsFailure />;
    default: return null;
  }
}

/** The page of the current number; numbers outside the table show nothing. */
export function PageArea(props: Props) {
  const page = pageFor(props);
  // Keyed by number so that a page is always entered with fresh state.
  return page && <Fragment key={props.pageCounter}>{page}</Fragment>;
}
