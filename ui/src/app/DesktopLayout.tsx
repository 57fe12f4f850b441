// The window's layout: a fixed sidebar (navigation, wallet switcher, lock)
// beside the scrolling workspace that holds App. Focused flows (onboarding,
// lock screen) show a centred card instead, with the onboarding progress bar.

import { useCallback, useEffect, useState } from 'react';
import {
  ArrowDownLeft,
  FileSignature,
  History,
  LayoutDashboard,
  Lock,
  Plus,
  Send,
  Settings as SettingsIcon,
  Users,
  type LucideIcon,
} from 'lucide-react';
import { appConfigIfLoaded } from '../platform/app-config';
import { DESKTOP_ERROR_EVENT } from '../platform/overrides';
import { lockWallet } from '../state/auto-lock';
import { isFocusedRoute, ONBOARDING_PROGRESS, useRouter, WIDE_ROUTES, type RouteName } from '../state/router';
import { useWalletStore, walletKind } from '../state/wallet-store';
import { Button, IconButton } from '../components/Button';
import { Banner, ProgressSteps } from '../components/Feedback';
import { App } from './App';
import { NAV_ITEMS } from './routes';

const NAV_ICONS: Record<string, LucideIcon> = {
  dashboard: LayoutDashboard,
  send: Send,
  receive: ArrowDownLeft,
  history: History,
  'address-book': Users,
  jam: FileSignature,
};

export const LOCK_FAILED_TEXT = 'Unable to lock your wallet. Try again.';

/** "⇧ ⌘ L" on a Mac, else "⇧ Ctrl L". */
export function lockKeyHint(platform: string = typeof navigator !== 'undefined' ? navigator.platform : ''): string {
  return ['⇧', platform.includes('Mac') ? '⌘' : 'Ctrl', 'L'].join(' ');
}

export function isLockShortcut(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  return (e.ctrlKey || e.metaKey) && e.shiftKey && e.key.toLowerCase() === 'l';
}

/**
 * When the focused control disappears (a screen changes, a form gives way to
 * its result), focus would fall to the page body and a keyboard user would
 * start again from the top. It goes to the workspace's title instead, so the
 * next Tab continues in the screen that is now shown.
 */
function useKeepFocusInWorkspace() {
  useEffect(() => {
    let last: HTMLElement | null = null;
    const onFocusIn = (e: FocusEvent) => {
      last = e.target instanceof HTMLElement ? e.target : null;
    };
    const observer = new MutationObserver(() => {
      if (!last || last.isConnected) return;
      if (document.activeElement && document.activeElement !== document.body) return;
      if (document.querySelector('[role="dialog"],[role="alertdialog"]')) return;
      const title = document.querySelector<HTMLElement>('main h1');
      if (!title) return;
      last = null;
      if (!title.hasAttribute('tabindex')) title.tabIndex = -1;
      title.focus({ preventScroll: true });
    });
    document.addEventListener('focusin', onFocusIn);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      observer.disconnect();
    };
  }, []);
}

function useNavigationEnabled(route: string): boolean {
  const locked = useWalletStore((s) => s.isLocked);
  const hasActive = useWalletStore((s) => s.activeWallet !== null);
  return !locked && !isFocusedRoute(route) && hasActive;
}

function OnboardingProgress({ route }: { route: RouteName }) {
  const progress = ONBOARDING_PROGRESS[route];
  if (!progress) return null;
  return (
    <div className="onboarding-progress">
      <ProgressSteps current={progress.step} total={progress.total} label={`Step ${progress.step} of ${progress.total}`} />
    </div>
  );
}

function WalletSwitcher() {
  const wallets = useWalletStore((s) => s.wallets);
  const activeId = useWalletStore((s) => s.activeWallet?.id);
  const navigate = useRouter((s) => s.navigate);
  return (
    <section className="wallet-switcher" aria-labelledby="wallet-switcher-title">
      <div className="wallet-switcher-head">
        <h2 id="wallet-switcher-title">Wallets</h2>
        <IconButton label="Manage wallets" size="sm" icon={<Plus aria-hidden size={16} />} onClick={() => navigate('wallet-management')} />
      </div>
      <ul className="wallet-switcher-list">
        {wallets.map((w) => (
          <li key={w.id}>
            <button
              type="button"
              className="wallet-switcher-item"
              title={w.name}
              aria-label={`${w.name}, ${walletKind(w)}`}
              aria-pressed={w.id === activeId}
              data-chosen={w.id === activeId ? 'true' : undefined}
              onClick={() => {
                useWalletStore.getState().selectWallet(w.id);
                navigate('dashboard');
              }}
            >
              <span className="wallet-avatar" aria-hidden="true">
                {(w.name.charAt(0) || '?').toUpperCase()}
              </span>
              <span className="wallet-switcher-text">
                <span className="wallet-switcher-name">{w.name}</span>
                <span className="wallet-switcher-kind">{walletKind(w)}</span>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function DesktopLayout() {
  const route = useRouter((s) => s.currentRoute) as RouteName;
  const navigate = useRouter((s) => s.navigate);
  const enabled = useNavigationEnabled(route);
  useKeepFocusInWorkspace();
  const [banner, setBanner] = useState<string | null>(null);

  useEffect(() => {
    const onError = (e: Event) => setBanner(String((e as CustomEvent).detail ?? ''));
    window.addEventListener(DESKTOP_ERROR_EVENT, onError);
    return () => window.removeEventListener(DESKTOP_ERROR_EVENT, onError);
  }, []);

  const lock = useCallback(async () => {
    try {
      if (!(await lockWallet())) setBanner(LOCK_FAILED_TEXT);
    } catch {
      setBanner(LOCK_FAILED_TEXT);
    }
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isLockShortcut(e)) return;
      e.preventDefault();
      if (enabled) void lock();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [enabled, lock]);

  const focused = isFocusedRoute(route);
  const wide = (WIDE_ROUTES as readonly string[]).includes(route);
  const errorBanner = banner && (
    <div className="desktop-banner">
      <Banner
        tone="danger"
        action={
          <Button variant="ghost" size="sm" aria-label="Dismiss error" onClick={() => setBanner(null)}>
            Dismiss
          </Button>
        }
      >
        {banner}
      </Banner>
    </div>
  );

  // One tree for both forms, so App stays mounted when the layout changes.
  return (
    <div className={focused ? 'desktop-shell desktop-shell-focused' : 'desktop-shell'}>
      {!focused && (
        <aside className="sidebar" aria-label="Wallet navigation">
          <div className="brand">
            <img src="/pellacor-logo.svg" alt="" width={28} height={28} />
            <span className="brand-word">pellacor</span>
          </div>
          <nav className="sidebar-nav">
            <ul aria-label="Main">
              {NAV_ITEMS.map(({ label, route: target }) => {
                const Icon = NAV_ICONS[target];
                return (
                  <li key={target}>
                    <button
                      type="button"
                      className="nav-item"
                      disabled={!enabled}
                      aria-current={route === target ? 'page' : undefined}
                      onClick={() => navigate(target)}
                    >
                      <Icon aria-hidden="true" size={18} />
                      <span>{label}</span>
                    </button>
                  </li>
                );
              })}
            </ul>
          </nav>
          {enabled && <WalletSwitcher />}
          <div className="sidebar-bottom">
            <button
              type="button"
              className="nav-item"
              disabled={!enabled}
              aria-current={route === 'settings' ? 'page' : undefined}
              onClick={() => navigate('settings')}
            >
              <SettingsIcon aria-hidden="true" size={18} />
              <span>Settings</span>
            </button>
            <button type="button" className="nav-item" disabled={!enabled} onClick={() => void lock()}>
              <Lock aria-hidden="true" size={18} />
              <span>Lock wallet</span>
              <kbd className="key-hint">{lockKeyHint()}</kbd>
            </button>
            <div className="network-label">
              <span className="network-dot" aria-hidden="true" />
              <span>Nockchain</span>
              <span className="network-label-kind">{appConfigIfLoaded()?.devnet ? 'Local devnet' : 'Mainnet'}</span>
            </div>
          </div>
        </aside>
      )}
      <main className={focused ? 'focused-workspace' : wide ? 'workspace workspace-wide' : 'workspace'}>
        {errorBanner}
        <div className={focused ? 'focused-card' : 'workspace-content'}>
          {focused && <OnboardingProgress route={route} />}
          <App />
        </div>
      </main>
    </div>
  );
}
