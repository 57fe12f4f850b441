// Entry: overrides first, then the default theme, then the interface.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './styles/index.css';
import './app/app.css';
import { installGlobalOverrides } from './platform/overrides';

installGlobalOverrides();
if (localStorage.getItem('theme') === null) localStorage.setItem('theme', 'dark');

const root = document.getElementById('app');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
