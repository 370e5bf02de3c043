import type { HandlePageCounter } from '../navigation';

type Props = { handlePageCounter: HandlePageCounter; failedReason: string; lastPage: number };

export function ErrorPage({ handlePageCounter, failedReason, lastPage }: Props) {
  return (
    <div class="page">
      <div class="error-text">
        <h2 class="error-title">Something went wrong!</h2>
        <p class="error-reason">{failedReason}</p>
      </div>
      <div class="error-button-row">
        <button
          type="button"
          class="image-button try-again-button"
          style={{ fontSize: '3rem', width: '6em', height: '1.5em' }}
          onClick={() => handlePageCounter(lastPage, 'Installing')}
        >
          Try Again
        </button>
      </div>
    </div>
  );
}
