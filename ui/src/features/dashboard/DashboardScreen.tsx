// The selected wallet at a glance: balance and its USD estimate, Send and
// Receive, and the recent activity with pending sends first.

import { ArrowDownLeft, ArrowUpRight, ChevronDown, Coins, Menu, Repeat, Send } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Button, IconButton } from '../../components/Button';
import { CopyButton } from '../../components/CopyButton';
import { Badge, Banner, EmptyState, Skeleton } from '../../components/Feedback';
import { formatUsdEstimate, nicksToNock } from '../../lib/amount';
import { checkNetworkStatus } from '../../state/network-status';
import { useNockPrice } from '../../state/price';
import { useRouter } from '../../state/router';
import {
  startPendingPoller,
  stopPendingPoller,
  useWalletStore,
  walletKind,
  type WalletRecord,
} from '../../state/wallet-store';
import {
  activityRows,
  availableBalance,
  nock2,
  pendingAmount,
  priceDisplay,
  relativeTime,
  rowAmount,
  partiesShown,
  rowTitle,
  rowTitleText,
  shortenAddress,
  type ActivityRow,
} from './format';
import { NetworkIndicator } from './NetworkIndicator';
import './dashboard.css';

type LoadState = { kind: 'idle' } | { kind: 'loading' } | { kind: 'error'; message: string };

const LOAD_FAILED = 'Failed to load wallet data';

async function loadAll(id: string, force: boolean) {
  const store = useWalletStore.getState();
  await store.fetchBalance(id, force);
  await store.fetchNotes(id, force);
  await store.fetchTransactions(id, force);
}

function useWalletData(wallet: WalletRecord | null) {
  const id = wallet?.id;
  const address = wallet ? (wallet.addresses[wallet.currentAddressIndex] ?? wallet.addresses[0] ?? '') : '';
  const [load, setLoad] = useState<LoadState>({ kind: 'idle' });

  useEffect(() => {
    startPendingPoller();
    return () => stopPendingPoller();
  }, []);

  useEffect(() => {
    if (!id || !address) {
      setLoad({ kind: 'idle' });
      return;
    }
    let live = true;
    setLoad({ kind: 'loading' });
    loadAll(id, false)
      .then(() => {
        if (live) setLoad({ kind: 'idle' });
        // The explorer just answered: show that without waiting for the next check.
        void checkNetworkStatus();
      })
      .catch((e: unknown) => {
        if (live) setLoad({ kind: 'error', message: (e instanceof Error && e.message) || LOAD_FAILED });
      });
    return () => {
      live = false;
    };
  }, [id, address]);

  const retry = useCallback(() => {
    if (!id) return;
    const previous = load;
    setLoad({ kind: 'loading' });
    loadAll(id, true)
      .then(() => setLoad({ kind: 'idle' }))
      .catch((e: unknown) => {
        console.error('Failed to reload wallet data:', e);
        setLoad(previous.kind === 'error' ? previous : { kind: 'error', message: LOAD_FAILED });
      });
  }, [id, load]);

  return { address, load, retry };
}

function PriceTag({ price }: { price: number }) {
  const p = priceDisplay(price);
  return (
    <span className="dash-price" title={p.title}>
      <span className="dash-price-unit" aria-hidden>
        NOCK
      </span>
      <span className="dash-price-value" aria-hidden>
        {p.text}
      </span>
      <span className="visually-hidden">{p.label}</span>
    </span>
  );
}

function ActivityItem({ row, price, onOpen }: { row: ActivityRow; price: number; onOpen: (row: ActivityRow) => void }) {
  const title = rowTitle(row);
  const amount = rowAmount(row);
  const usd = formatUsdEstimate(nicksToNock(amount.nicks), price);
  const Icon = row.bridge ? Repeat : row.isCoinbase ? Coins : row.direction === 'sent' ? ArrowUpRight : ArrowDownLeft;
  const titleText = rowTitleText(title);
  const parties = 'text' in title ? null : partiesShown(title.parties);
  return (
    <li>
      <button type="button" className="dash-row" onClick={() => onOpen(row)} aria-label={`${titleText}, ${amount.sign}${nock2(amount.nicks)} NOCK`}>
        <span className={`dash-row-icon dash-row-icon-${row.direction}`} aria-hidden>
          <Icon size={16} />
        </span>
        <span className="dash-row-main">
          <span className="dash-row-title" data-testid="dash-row-title">
            {'text' in title ? (
              title.text
            ) : (
              <>
                {title.prefix}{' '}
                {parties!.shown.map((short, i) => (
                  <span key={i}>
                    {i > 0 && ', '}
                    <span className="mono" title={title.parties[i]}>
                      {short}
                    </span>
                  </span>
                ))}
                {parties!.more > 0 && (
                  <span className="muted" title={title.parties.slice(parties!.shown.length).join('\n')}>
                    {' '}
                    +{parties!.more} more
                  </span>
                )}
              </>
            )}
          </span>
          <span className="dash-row-sub muted">
            {row.isPending ? (
              <Badge tone="warning">{row.pendingStatusLabel}</Badge>
            ) : (
              <>
                <Badge tone="success">Confirmed</Badge>
                <span>{relativeTime(row.timestamp)}</span>
              </>
            )}
          </span>
        </span>
        <span className="dash-row-amount">
          <span className={`amount ${amount.sign === '+' ? 'amount-positive' : ''}`}>
            {amount.sign}
            {nock2(amount.nicks)} NOCK
          </span>
          {usd && <span className="muted dash-usd">{usd}</span>}
        </span>
      </button>
    </li>
  );
}

export function DashboardScreen() {
  const wallet = useWalletStore((s) => s.activeWallet);
  const price = useNockPrice();
  const navigate = useRouter((s) => s.navigate);
  const { address, load, retry } = useWalletData(wallet);
  const openRow = useCallback((row: ActivityRow) => navigate('transaction-details', row), [navigate]);

  const history = useMemo(() => (address ? (wallet?.transactions ?? []) : []), [address, wallet?.transactions]);
  const pending = useMemo(() => wallet?.pendingTransactions ?? [], [wallet?.pendingTransactions]);
  const rows = useMemo(() => (address ? activityRows(pending, history) : []), [address, pending, history]);
  const pendingNicks = address ? pendingAmount(pending, history) : 0;
  const balance = address ? availableBalance(wallet?.balance ?? 0, pendingNicks) : 0;
  const noteCount = address ? (wallet?.notes?.length ?? 0) : 0;
  const usd = formatUsdEstimate(nicksToNock(balance), price);
  const loading = load.kind === 'loading';
  const neverFetched = !wallet?.cachedData?.balance && !!address;

  if (!wallet) {
    return (
      <section className="dash" aria-labelledby="dash-title">
        <h1 id="dash-title">Overview</h1>
        <EmptyState title="No wallet selected" action={<Button onClick={() => navigate('wallet-management')}>Manage wallets</Button>} />
      </section>
    );
  }

  return (
    <section className="dash" aria-labelledby="dash-title">
      <h1 id="dash-title" className="visually-hidden">
        Overview
      </h1>
      <header className="dash-header">
        <div className="dash-identity">
          <button
            type="button"
            className="dash-wallet-button"
            aria-label={`Manage wallets: ${wallet.name}`}
            onClick={() => navigate('wallet-management')}
          >
            <span className="dash-wallet-name">{wallet.name}</span>
            <ChevronDown size={16} aria-hidden />
          </button>
          <div className="dash-address-line">
            {address ? (
              <>
                <span className="mono muted" title={address}>
                  {shortenAddress(address)}
                </span>
                <CopyButton text={address} label="Copy address" />
              </>
            ) : (
              <span className="muted">No address yet</span>
            )}
            {walletKind(wallet) !== 'Nockchain' && <Badge tone="neutral">{walletKind(wallet)}</Badge>}
          </div>
        </div>
        <div className="dash-header-tools">
          <NetworkIndicator />
          <PriceTag price={price} />
          <IconButton label="Settings menu" icon={<Menu size={18} aria-hidden />} onClick={() => navigate('settings')} />
        </div>
      </header>

      <section className="dash-balance card" aria-labelledby="dash-balance-label" aria-busy={loading || undefined}>
        <p id="dash-balance-label" className="dash-balance-label muted">
          Balance
        </p>
        {loading && neverFetched ? (
          <div className="dash-balance-skeleton">
            <Skeleton width="half" height="lg" />
            <Skeleton width="third" height="sm" />
          </div>
        ) : (
          <>
            <p className="dash-balance-value">
              <span className="amount-value">{nock2(balance)}</span> <span className="dash-balance-unit">NOCK</span>
            </p>
            <p className="dash-balance-usd muted">{usd ?? '\u00a0'}</p>
          </>
        )}
        <div className="dash-balance-meta">
          {pendingNicks > 0 && (
            <span className="dash-pending">
              <span className="dash-pending-dot" aria-hidden />
              {nock2(pendingNicks)} pending
            </span>
          )}
          <span className="muted">
            {noteCount} {noteCount === 1 ? 'note' : 'notes'}
          </span>
          <span className="dash-load-status muted" role="status" aria-live="polite">
            {loading ? 'Loading wallet data...' : ''}
          </span>
        </div>
        <div className="dash-actions">
          <Button variant="primary" size="lg" icon={<Send size={16} aria-hidden />} onClick={() => navigate('send')}>
            Send
          </Button>
          <Button variant="secondary" size="lg" icon={<ArrowDownLeft size={16} aria-hidden />} onClick={() => navigate('receive')}>
            Receive
          </Button>
        </div>
      </section>

      {load.kind === 'error' && (
        <Banner
          tone="danger"
          action={
            <Button size="sm" onClick={retry}>
              Retry
            </Button>
          }
        >
          ⚠️ {load.message}
        </Banner>
      )}

      <section className="dash-activity card" aria-labelledby="dash-activity-title">
        <header className="card-header">
          <h2 id="dash-activity-title" className="card-title">
            Recent activity
          </h2>
          <Button variant="ghost" size="sm" onClick={() => navigate('history')}>
            View all
          </Button>
        </header>
        {rows.length > 0 ? (
          <ul className="dash-rows">
            {rows.map((row) => (
              <ActivityItem key={`${row.isPending ? 'p' : 'h'}-${row.txId}`} row={row} price={price} onOpen={openRow} />
            ))}
          </ul>
        ) : loading ? (
          <ul className="dash-rows" aria-hidden>
            {[0, 1, 2].map((i) => (
              <li key={i} className="dash-row dash-row-skeleton">
                <Skeleton width="third" height="md" />
                <Skeleton width="third" height="md" />
              </li>
            ))}
          </ul>
        ) : (
          <EmptyState
            title="No transactions yet."
            action={
              <Button icon={<ArrowDownLeft size={16} aria-hidden />} onClick={() => navigate('receive')}>
                Receive
              </Button>
            }
          />
        )}
      </section>
    </section>
  );
}
