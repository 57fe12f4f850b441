// Settings: security, appearance, wallet shortcuts, network, advanced,
// about, and clearing all data.

import { ArrowLeft } from 'lucide-react';
import { useId, useState, type ReactNode } from 'react';
import { Banner } from '../../components/Feedback';
import { Button, IconButton } from '../../components/Button';
import { ConfirmDialog } from '../../components/Dialog';
import { Select } from '../../components/Select';
import { Switch } from '../../components/Switch';
import { appConfigIfLoaded } from '../../platform/app-config';
import { openExternal } from '../../platform/overrides';
import { lockWallet } from '../../state/auto-lock';
import { useRouter } from '../../state/router';
import { AUTO_LOCK_CHOICES, autoLockMinutes, useSettings } from '../../state/settings';
import { useTheme } from '../../state/theme';
import { CLEAR_ALL_CONFIRM, CLEAR_ALL_FAILED, useWalletStore } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import './settings.css';

export const SEED_EXPORT_NOTICE = 'Export seed phrase functionality coming soon';
export const PRIVACY_URL = 'https://pellacor.io/privacy';
export const TERMS_URL = 'https://pellacor.io/terms';
export const MAKER_URL = 'https://tavo.io';
/** Shown when the shell does not tell its version. */
export const FALLBACK_VERSION = '1.0.0';

export function autoLockLabel(minutes: number): string {
  if (minutes === 0) return 'Never';
  return minutes === 1 ? '1 minute' : `${minutes} minutes`;
}

/** The auto-lock choices, with a stored value outside them kept as its own entry so it shows as it is. */
export function autoLockOptions(current: number): { value: string; label: string }[] {
  const choices: number[] = [...AUTO_LOCK_CHOICES];
  const list = choices.includes(current) ? choices : [current, ...choices];
  return list.map((m) => ({ value: String(m), label: autoLockLabel(m) }));
}

export function walletCountText(n: number): string {
  return `${n} ${n === 1 ? 'wallet' : 'wallets'}`;
}

function Row({ label, children, hint }: { label: string; children: ReactNode; hint?: ReactNode }) {
  return (
    <div className="settings-row">
      <div className="settings-row-label">
        <span>{label}</span>
        {hint && <span className="muted settings-row-hint">{hint}</span>}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

function LinkButton({ children, onClick, label }: { children: string; onClick?: () => void; label: string }) {
  return (
    <Button variant="ghost" size="sm" onClick={onClick} aria-label={label} className="settings-link">
      {children}
    </Button>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="settings-section card" aria-labelledby={id}>
      <h2 id={id} className="settings-section-title">
        {title}
      </h2>
      <div className="settings-rows">{children}</div>
    </section>
  );
}

export function SettingsScreen(_props: ScreenProps) {
  const navigate = useRouter((s) => s.navigate);
  const settings = useSettings((s) => s.settings);
  const updateSetting = useSettings((s) => s.updateSetting);
  const theme = useTheme((s) => s.theme);
  const walletCount = useWalletStore((s) => s.wallets.length);
  const [notice, setNotice] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmClear, setConfirmClear] = useState(false);
  const [clearing, setClearing] = useState(false);
  const [locking, setLocking] = useState(false);
  const autoLockId = useId();
  const minutes = autoLockMinutes(settings);
  const version = appConfigIfLoaded()?.version || FALLBACK_VERSION;

  const lock = async () => {
    setLocking(true);
    setError(null);
    try {
      if (!(await lockWallet())) setError('Unable to lock your wallet. Try again.');
    } finally {
      setLocking(false);
    }
  };

  const clearAll = async () => {
    setConfirmClear(false);
    setClearing(true);
    try {
      await useWalletStore.getState().clearAllData();
    } catch {
      setError(CLEAR_ALL_FAILED);
      setClearing(false);
    }
  };

  return (
    <div className="settings-screen stack">
      <header className="screen-header">
        <IconButton label="Back" icon={<ArrowLeft aria-hidden size={18} />} onClick={() => navigate('dashboard')} />
        <h1>Settings</h1>
      </header>
      {error && <Banner tone="danger">{error}</Banner>}
      {notice && (
        <Banner
          tone="info"
          action={
            <Button variant="ghost" size="sm" onClick={() => setNotice(null)}>
              OK
            </Button>
          }
        >
          {notice}
        </Banner>
      )}

      <Section title="Security">
        <Row label="Lock Wallet">
          <Button variant="ghost" size="sm" busy={locking} onClick={() => void lock()} aria-label="Lock wallet now" className="settings-link">
            Lock →
          </Button>
        </Row>
        <Row label="Auto-lock">
          <Select
            id={autoLockId}
            label="Auto-lock"
            className="settings-select"
            value={String(minutes)}
            options={autoLockOptions(minutes)}
            onValueChange={(v) => updateSetting('autoLockTimeout', Number(v))}
          />
        </Row>
        <Row label="Change Password" hint="Not available yet">
          <Button variant="ghost" size="sm" disabled aria-label="Change password" className="settings-link">
            Change →
          </Button>
        </Row>
        <Row label="Show Seed Phrase">
          <LinkButton label="View seed phrase" onClick={() => setNotice(SEED_EXPORT_NOTICE)}>
            View →
          </LinkButton>
        </Row>
      </Section>

      <Section title="Appearance">
        <Row label="Dark Mode">
          <Switch
            checked={theme === 'dark'}
            label="Toggle dark mode"
            onCheckedChange={() => useTheme.getState().setTheme(theme === 'dark' ? 'light' : 'dark')}
          />
        </Row>
      </Section>

      <Section title="Wallet Management">
        <Row label="Wallet History">
          <LinkButton label="View wallet history" onClick={() => navigate('history')}>
            View →
          </LinkButton>
        </Row>
        <Row label="Manage Wallets">
          <LinkButton label="View wallets" onClick={() => navigate('wallet-management')}>
            View →
          </LinkButton>
        </Row>
        <Row label="Import Wallet">
          <LinkButton
            label="Import wallet"
            onClick={() => {
              useWalletStore.getState().setCreatingAdditionalWallet(true);
              navigate('import-wallet');
            }}
          >
            Import →
          </LinkButton>
        </Row>
        <Row label="Address Book">
          <LinkButton label="View address book" onClick={() => navigate('address-book')}>
            View →
          </LinkButton>
        </Row>
        <Row label="Connected Wallets">
          <span className="settings-value">{walletCountText(walletCount)}</span>
        </Row>
      </Section>

      <Section title="Network">
        <Row label="Node Connection">
          <span className="settings-value">
            <span className="status-dot" aria-hidden="true" /> Connected
          </span>
        </Row>
      </Section>

      <Section title="Advanced">
        <Row label="Debug Panel">
          <Switch
            checked={settings.developerMode === true}
            label="Toggle debug panel"
            onCheckedChange={(on) => updateSetting('developerMode', on)}
          />
        </Row>
        <Row label="Export Transactions" hint="Not available yet">
          <Button variant="ghost" size="sm" disabled aria-label="Export transactions" className="settings-link">
            Export →
          </Button>
        </Row>
      </Section>

      <Section title="About">
        <Row label="Version">
          <span className="settings-value mono">{version}</span>
        </Row>
        <Row label="Terms of Service">
          <LinkButton label="View terms of service" onClick={() => void openExternal(TERMS_URL)}>
            View →
          </LinkButton>
        </Row>
        <Row label="Privacy Policy">
          <LinkButton label="View privacy policy" onClick={() => void openExternal(PRIVACY_URL)}>
            View →
          </LinkButton>
        </Row>
      </Section>

      <footer className="settings-footer stack-sm">
        <p className="muted settings-maker">
          Developed by{' '}
          <a href={MAKER_URL} className="maker-logo" data-variant={theme === 'light' ? 'dark' : 'light'}>
            tavo
          </a>
        </p>
        <Button variant="danger" busy={clearing} onClick={() => setConfirmClear(true)}>
          Clear All Data
        </Button>
      </footer>

      <ConfirmDialog
        open={confirmClear}
        onOpenChange={setConfirmClear}
        title="Clear All Data"
        description={CLEAR_ALL_CONFIRM}
        confirmLabel="Clear All Data"
        tone="danger"
        onConfirm={() => void clearAll()}
      />
    </div>
  );
}
