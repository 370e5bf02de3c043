import { STEPS, currentStep, stepState } from './steps';

export function Sidebar({ pageCounter }: { pageCounter: number }) {
  const current = currentStep(pageCounter);
  return (
    <nav class="sidebar" aria-label="Setup steps">
      <div class="step-block">
        <ol class="step-list">
          {STEPS.map((name, index) => {
            const state = stepState(index, current);
            return (
              <li class="step" data-state={state} aria-current={state === 'current' ? 'step' : undefined}>
                <span class={`step-dot step-dot-${state}`} aria-hidden="true">
                  <span class="step-dot-inner" />
                </span>
                <span class="step-name">{name}</span>
              </li>
            );
          })}
        </ol>
      </div>
      <div class="picture-block">
        <img class="device-picture" src="/TolvaneImage.png" alt="Tolvane Image" />
      </div>
    </nav>
  );
}
