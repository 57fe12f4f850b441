import { useCallback, useEffect, useState } from 'react';
import { VaultStatusLine } from '../features/vault/components/VaultStatusLine';
import { DESKTOP_ERROR_EVENT } from '../platform/overrides';

export function App() {
  const [banner, setBanner] = useState<string | null>(null);
  useEffect(() => {
    const onError = (e: Event) => setBanner(String((e as CustomEvent).detail));
    window.addEventListener(DESKTOP_ERROR_EVENT, onError);
    return () => window.removeEventListener(DESKTOP_ERROR_EVENT, onError);
  }, []);
  // The desktop shell waits for this mark to know the first screen is complete.
  const markReady = useCallback(() => {
    document.documentElement.dataset.appReady = '1';
  }, []);
  return (
    <main className="first-screen">
      <img className="logo" src="/pellacor-logo.svg" alt="" width={72} height={72} />
      <h1>Pellacor</h1>
      <VaultStatusLine onSettled={markReady} />
      {banner && (
        <div className="banner" role="alert">
          {banner}
        </div>
      )}
    </main>
  );
}
