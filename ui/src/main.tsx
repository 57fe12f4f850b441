// Entry: overrides first, then the default theme, the program's settings
// and the network configuration, the price feed, and the interface.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { DesktopLayout } from './app/DesktopLayout';
import './styles/index.css';
import './app/app.css';
import { initNetworkConfig } from './network/config';
import { loadAppConfig } from './platform/app-config';
import { installGlobalOverrides } from './platform/overrides';
import { startPriceFeed } from './state/price';
import { ensureDefaultTheme, useTheme } from './state/theme';

async function main(): Promise<void> {
  installGlobalOverrides();
  ensureDefaultTheme();
  useTheme.getState().loadSavedTheme();
  try {
    initNetworkConfig(await loadAppConfig());
    startPriceFeed();
  } catch (e) {
    // Start-up shows its own retry screen when the wallet cannot load.
    console.error('Unable to read the program configuration:', e);
  }
  const root = document.getElementById('app');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <DesktopLayout />
    </StrictMode>,
  );
}

void main();
