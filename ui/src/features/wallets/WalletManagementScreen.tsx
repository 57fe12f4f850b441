// Wallet management: every wallet with rename, export and delete, and the
// entry points for adding wallets.

import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { ArrowLeft, ExternalLink, MoreVertical, Wallet as WalletIcon } from 'lucide-react';
import { useEffect, useState, type MouseEvent } from 'react';
import { Button, IconButton } from '../../components/Button';
import { CopyButton } from '../../components/CopyButton';
import { Badge, Banner, EmptyState } from '../../components/Feedback';
import { formatNock } from '../../lib/amount';
import { networkConfig } from '../../network/config';
import { openExternal } from '../../platform/overrides';
import { useRouter } from '../../state/router';
import { useWalletStore, walletKind, type WalletRecord } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import { ExportDialog } from './ExportDialog';
import { DeleteDialog, RenameDialog } from './WalletDialogs';
import { createAdditionalWallet, deleteWallet, isVaultless, renameWallet } from './wallet-actions';
import './wallets.css';

/** More than 10 characters: first 6, "...", last 4. */
export function shortAddress(address: string): string {
  return address.length > 10 ? `${address.slice(0, 6)}...${address.slice(-4)}` : address;
}

export function currentAddress(w: WalletRecord): string {
  return w.addresses[w.currentAddressIndex] ?? w.addresses[0] ?? '';
}

function explorerAddressUrl(address: string): string | null {
  try {
    return `${networkConfig().EXPLORER_URL}/address/${encodeURIComponent(address)}`;
  } catch {
    return null;
  }
}

type DialogState = { kind: 'rename' | 'delete' | 'export'; wallet: WalletRecord } | null;

function WalletCard({
  wallet,
  active,
  onSelect,
  onAction,
}: {
  wallet: WalletRecord;
  active: boolean;
  onSelect: () => void;
  onAction: (kind: 'rename' | 'delete' | 'export') => void;
}) {
  const address = currentAddress(wallet);
  const explorer = address ? explorerAddressUrl(address) : null;
  // A click on the card's free space selects it too; its own controls act alone.
  const onCardClick = (e: MouseEvent) => {
    if (active) return;
    if ((e.target as HTMLElement).closest('button, a, [role="menuitem"]')) return;
    onSelect();
  };
  return (
    <article className="wallet-card card" data-active={active ? 'true' : undefined} onClick={onCardClick}>
      <div className="wallet-card-main">
        <span className="wallet-avatar" aria-hidden="true">
          {(wallet.name.charAt(0) || '?').toUpperCase()}
        </span>
        {active ? (
          <div className="wallet-card-title">
            <h2 className="wallet-card-name">{wallet.name}</h2>
            <Badge tone="success">Active</Badge>
          </div>
        ) : (
          <button type="button" className="wallet-card-select" onClick={onSelect} aria-label={`Switch to ${wallet.name}`}>
            <h2 className="wallet-card-name">{wallet.name}</h2>
          </button>
        )}
        <span className="muted wallet-card-kind">{walletKind(wallet)}</span>
        <span className="wallet-card-balance">
          <span className="amount-value">{formatNock(wallet.balance, 2)}</span> NOCK
        </span>
      </div>
      <div className="wallet-card-foot">
        {address ? (
          <span className="address">
            <span className="mono" title={address}>
              {shortAddress(address)}
            </span>
            <CopyButton text={address} label="Copy address" />
            {explorer && (
              <IconButton
                size="sm"
                label="View on explorer"
                icon={<ExternalLink aria-hidden size={14} />}
                onClick={() => void openExternal(explorer)}
              />
            )}
          </span>
        ) : (
          <span className="muted">No address yet</span>
        )}
        <DropdownMenu.Root modal={false}>
          <DropdownMenu.Trigger asChild>
            <button type="button" className="btn btn-ghost btn-icon btn-sm" aria-label="Wallet options">
              <MoreVertical aria-hidden size={16} />
            </button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="floating-panel menu" align="end" sideOffset={4}>
              <DropdownMenu.Item className="menu-item" onSelect={() => onAction('rename')}>
                Rename
              </DropdownMenu.Item>
              {!isVaultless(wallet) && (
                <DropdownMenu.Item className="menu-item" onSelect={() => onAction('export')}>
                  Export secret key
                </DropdownMenu.Item>
              )}
              <DropdownMenu.Item className="menu-item menu-item-danger" onSelect={() => onAction('delete')}>
                Delete
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
    </article>
  );
}

export function WalletManagementScreen(_props: ScreenProps) {
  const navigate = useRouter((s) => s.navigate);
  const wallets = useWalletStore((s) => s.wallets);
  const active = useWalletStore((s) => s.activeWallet);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    // Fresh balances where the cache is old; a failure keeps the last known one.
    for (const w of useWalletStore.getState().wallets) {
      if (w.addresses.length > 0) void useWalletStore.getState().fetchBalance(w.id).catch(() => undefined);
    }
  }, []);

  const ordered = active ? [...wallets.filter((w) => w.id === active.id), ...wallets.filter((w) => w.id !== active.id)] : wallets;

  const select = (w: WalletRecord) => {
    useWalletStore.getState().selectWallet(w.id);
    navigate('dashboard');
  };

  const run = async (fn: () => Promise<void>) => {
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setDialog(null);
    }
  };

  return (
    <div className="wallets-screen stack">
      <header className="screen-header">
        <IconButton label="Back" icon={<ArrowLeft aria-hidden size={18} />} onClick={() => navigate('dashboard')} />
        <h1>Manage Wallets</h1>
      </header>
      {error && (
        <Banner
          tone="danger"
          action={
            <Button variant="ghost" size="sm" onClick={() => setError(null)}>
              Dismiss
            </Button>
          }
        >
          {error}
        </Banner>
      )}
      {ordered.length === 0 ? (
        <EmptyState icon={<WalletIcon aria-hidden size={28} />} title="No wallets found">
          Create or import a wallet to get started
        </EmptyState>
      ) : (
        <ul className="wallet-card-list" aria-label="Wallets">
          {ordered.map((w) => (
            <li key={w.id}>
              <WalletCard
                wallet={w}
                active={w.id === active?.id}
                onSelect={() => select(w)}
                onAction={(kind) => setDialog({ kind, wallet: w })}
              />
            </li>
          ))}
        </ul>
      )}
      <div className="wallets-add">
        <DropdownMenu.Root modal={false}>
          <DropdownMenu.Trigger asChild>
            <Button variant="primary">+ Add Wallet</Button>
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <DropdownMenu.Content className="floating-panel menu" align="start" sideOffset={6}>
              <DropdownMenu.Item className="menu-item" onSelect={() => void run(createAdditionalWallet)}>
                Create New Wallet
              </DropdownMenu.Item>
              <DropdownMenu.Item
                className="menu-item"
                onSelect={() => {
                  useWalletStore.getState().setCreatingAdditionalWallet(true);
                  navigate('import-wallet');
                }}
              >
                Import Wallet
              </DropdownMenu.Item>
              <DropdownMenu.Item className="menu-item" onSelect={() => navigate('import-watch-only')}>
                Watch Address
              </DropdownMenu.Item>
              <DropdownMenu.Item className="menu-item" onSelect={() => navigate('hardware-wallet')}>
                Connect Pellacor device
              </DropdownMenu.Item>
            </DropdownMenu.Content>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>

      {dialog?.kind === 'rename' && (
        <RenameDialog
          wallet={dialog.wallet}
          wallets={wallets}
          onClose={() => setDialog(null)}
          onSave={(name) => run(() => renameWallet(dialog.wallet, name))}
        />
      )}
      {dialog?.kind === 'delete' && (
        <DeleteDialog
          wallet={dialog.wallet}
          count={wallets.length}
          onClose={() => setDialog(null)}
          onDelete={() => run(() => deleteWallet(dialog.wallet))}
        />
      )}
      {dialog?.kind === 'export' && <ExportDialog wallet={dialog.wallet} onClose={() => setDialog(null)} />}
    </div>
  );
}
