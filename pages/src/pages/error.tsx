import { useLayoutEffect, useState } from 'preact/hooks';
import { lastFailure, showRunLogFolder, type FailureDetails } from '../failure';
import type { HandlePageCounter } from '../navigation';
import { useInitialFocus } from '../focus';

type Props = {
  handlePageCounter: HandlePageCounter;
  failedReason: string;
  lastPage: number;
  /** Ask the host why it failed, and show that below the page's own text. */
  explainsFailure?: boolean;
};

export function ErrorPage({ handlePageCounter, failedReason, lastPage, explainsFailure = false }: Props) {
  const [failure, setFailure] = useState<FailureDetails | null>(null);
  const [folderProblem, setFolderProblem] = useState<string | null>(null);
  const tryAgainRef = useInitialFocus<HTMLButtonElement>();

  useLayoutEffect(() => {
    if (!explainsFailure) return;
    let current = true;
    lastFailure().then((details) => current && setFailure(details));
    return () => {
      current = false;
    };
  }, [explainsFailure]);

  const showFolder = () => {
    setFolderProblem(null);
    showRunLogFolder().catch(() => setFolderProblem('The folder could not be opened; the path above leads to the log.'));
  };

  return (
    <div class="page">
      <div class="error-text">
        <h2 class="error-title">Something went wrong!</h2>
        <p class="error-reason">{failedReason}</p>
      </div>
      <div class="error-button-row">
        <button
          ref={tryAgainRef}
          type="button"
          class="image-button try-again-button"
          style={{ fontSize: '3rem', width: '6em', height: '1.5em' }}
          onClick={() => handlePageCounter(lastPage, 'Installing')}
        >
          Try Again
        </button>
      </div>
      {failure && (
        <div class="failure-details">
          {/* An alert: a screen reader says why at once, without the person looking for it. */}
          <p class="failure-cause" role="alert">
            {failure.cause}
          </p>
          {failure.log && (
            <div class="failure-log">
              <p class="failure-log-path">
                Run log: <span class="failure-log-file">{failure.log}</span>
              </p>
              <button type="button" class="failure-log-button" onClick={showFolder}>
                Show the log's folder
              </button>
            </div>
          )}
          {folderProblem && (
            <p class="failure-log-problem" role="status">
              {folderProblem}
            </p>
          )}
        </div>
      )}
    </div>
  );
}
