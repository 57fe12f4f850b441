// Root view: runs start-up, then shows the current route's screen.

import { useCallback, useEffect, useRef, useState } from 'react';
import { useRouter, isFocusedRoute, isRouteName } from '../state/router';
import { useSettings } from '../state/settings';
import { useTheme } from '../state/theme';
import { useWalletStore } from '../state/wallet-store';
import type { HistoryEntry } from '../state/wallet-store';
import { Button } from '../components/Button';
import { Spinner } from '../components/Feedback';
import { DebugPanel } from '../features/debug/DebugPanel';
import { ROUTE_TABLE } from './routes';
import type { ScreenProps } from './screen-props';
import { initialiseWallet, startRunningServices } from './startup';

function useHistoryLoading(route: string, walletId: string | undefined) {
  const [state, setState] = useState<{ list: HistoryEntry[]; loading: boolean }>({ list: [], loading: false });
  useEffect(() => {
    if (route !== 'history' || !walletId) return;
    let live = true;
    setState((s) => ({ ...s, loading: true }));
    useWalletStore
      .getState()
      .fetchTransactions(walletId)
      .then((list) => live && setState({ list, loading: false }))
      .catch((e) => {
        console.error('Failed to fetch transactions:', e);
        if (live) setState({ list: [], loading: false });
      });
    return () => {
      live = false;
    };
  }, [route, walletId]);
  return state;
}

/** Who asked for a payment handed over at start (their own claim, shown as text). */
function RequestOrigin({ origin }: { origin: string }) {
  const shown = origin.length > 120 ? `${origin.slice(0, 120)}…` : origin;
  return (
    <div className="request-origin-note" role="note">
      <strong>
        Request from: <span className="mono">{shown}</span>
      </strong>
      <span className="muted">Check the recipients and amounts before you send.</span>
    </div>
  );
}

function RouteView() {
  const route = useRouter((s) => s.currentRoute);
  const routeData = useRouter((s) => s.routeData);
  const active = useWalletStore((s) => s.activeWallet);
  const developerMode = useSettings((s) => s.settings.developerMode);
  const history = useHistoryLoading(route, active?.id);
  if (!isRouteName(route)) return null;
  const Screen = ROUTE_TABLE[route].component;
  const data = (routeData && typeof routeData === 'object' ? routeData : {}) as Record<string, unknown>;
  const props: ScreenProps = {
    route,
    routeData,
    balanceNock: (active?.balance ?? 0) / 65536,
    address: active?.addresses[0] ?? '',
    transactions: history.list,
    transactionsLoading: history.loading,
    jam: typeof data.jam === 'string' ? data.jam : '',
    toSign: data.toSign === true,
    origin: typeof data.origin === 'string' ? data.origin : undefined,
  };
  return (
    <>
      {route === 'send' && props.origin && <RequestOrigin origin={props.origin} />}
      <Screen key={route} {...props} />
      {/* Not on the lock screen or onboarding: the panel's vault actions need an unlocked wallet's owner. */}
      {developerMode && route !== 'settings' && !isFocusedRoute(route) && (
        <div className="developer-area">
          <Button variant="secondary" size="sm" onClick={() => useSettings.getState().updateSetting('developerMode', false)}>
            Hide Debug
          </Button>
          <DebugPanel />
        </div>
      )}
    </>
  );
}

export function App() {
  const theme = useTheme((s) => s.theme);
  const [ready, setReady] = useState(false);
  const [failed, setFailed] = useState(false);
  // Each mount gets a generation; work of an earlier mount never touches a later one.
  const generation = useRef(0);
  const running = useRef<Promise<void> | null>(null);
  const cleanups = useRef<(() => void)[]>([]);

  const runCleanups = useCallback(() => {
    const list = cleanups.current;
    cleanups.current = [];
    list.forEach((fn) => fn());
  }, []);

  const start = useCallback(() => {
    if (running.current) return running.current;
    const gen = generation.current;
    setFailed(false);
    const run = (async () => {
      try {
        await initialiseWallet();
        if (gen !== generation.current) return;
        cleanups.current.push(startRunningServices());
        setReady(true);
      } catch (e) {
        runCleanups();
        console.error('Failed to initialize wallet:', e);
        if (gen === generation.current) setFailed(true);
      } finally {
        running.current = null;
      }
    })();
    running.current = run;
    return run;
  }, [runCleanups]);

  useEffect(() => {
    generation.current += 1;
    const gen = generation.current;
    if (running.current) {
      void running.current.then(() => {
        if (gen === generation.current) void start();
      });
    } else void start();
    return () => {
      generation.current += 1;
      runCleanups();
    };
  }, [start, runCleanups]);

  // The shell shows the window once the first screen is final.
  useEffect(() => {
    if (ready || failed) document.documentElement.dataset.appReady = '1';
  }, [ready, failed]);

  if (!ready) {
    return (
      <div className="app-view app-loading" data-theme={theme} aria-busy={!failed}>
        {failed ? (
          <div className="load-error" role="alert">
            <h1>Unable to load your wallet</h1>
            <p>Pellacor couldn’t read your saved wallet. Try loading it again.</p>
            <Button variant="primary" onClick={() => void start()}>
              Try again
            </Button>
          </div>
        ) : (
          <div className="loading-status" role="status">
            <Spinner size="lg" />
            <span>Loading your wallet...</span>
          </div>
        )}
      </div>
    );
  }
  return (
    <div className="app-view" data-theme={theme}>
      <RouteView />
    </div>
  );
}
