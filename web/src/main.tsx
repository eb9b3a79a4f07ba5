import './styles/index.css';
import { render } from 'preact';

function App() {
  return (
    <main class="boot">
      <h1>Tolvar</h1>
    </main>
  );
}

const root = document.getElementById('app');
if (root) render(<App />, root);
