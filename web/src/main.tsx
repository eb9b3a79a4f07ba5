import './styles/index.css';
import { render } from 'preact';
import { platformSignal } from './app/context';
import { startPlatform } from './start';

function App() {
  return (
    <main class="shell boot">
      <h1>Tolvar</h1>
    </main>
  );
}

// The failure's own text, shown as text: it may hold anything, markup included.
function showStartFailure(root: HTMLElement, failure: unknown): void {
  const message =
    typeof failure === 'object' && failure !== null && typeof (failure as { message?: unknown }).message === 'string'
      ? (failure as { message: string }).message
      : String(failure);
  const screen = document.createElement('div');
  screen.className = 'boot-error';
  const heading = document.createElement('h2');
  heading.textContent = "Tolvar couldn't start";
  const text = document.createElement('p');
  text.textContent = message;
  screen.append(heading, text);
  render(null, root);
  root.replaceChildren(screen);
}

const root = document.getElementById('app');
if (root) {
  startPlatform().then(
    (platform) => {
      platformSignal.value = platform;
      render(<App />, root);
    },
    (failure) => showStartFailure(root, failure),
  );
}
