import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/components.css';
import './styles/settings.css';

async function start() {
  // Outside the desktop shell (the development server in a browser) a stand-in
  // bridge answers; it never reaches the built page.
  if (import.meta.env.DEV && window.__MORVEK__ === undefined) {
    const { installDevBridge } = await import('./testing/devBridge');
    installDevBridge();
  }
  const root = document.getElementById('root');
  if (root === null) return;
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

void start();
