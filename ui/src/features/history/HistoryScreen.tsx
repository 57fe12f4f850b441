// Activity: the wallet's transactions as the explorer reports them, with the
// ones this program signed and has not yet seen confirmed on top.

import { ArrowLeft, ArrowDownLeft, ArrowUpRight, Filter, Pickaxe, Repeat, Search } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Button, IconButton } from '../../components/Button';
import { Badge, EmptyState, Skeleton } from '../../components/Feedback';
import { formatNock, formatUsdEstimate, nicksToNock } from '../../lib/amount';
import { payees } from '../../network/history';
import { useNockPrice } from '../../state/price';
import { useRouter } from '../../state/router';
import { useWalletStore } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import {
  CATEGORY_TITLE,
  amountSign,
  counterpartyLine,
  historyCategory,
  relativeTime,
  shortenHeader,
  withPendingRows,
  type Category,
  type ShownEntry,
} from './history-logic';
import './history.css';

const ICONS: Record<Category, typeof ArrowUpRight> = {
  sent: ArrowUpRight,
  received: ArrowDownLeft,
  consolidation: Repeat,
  coinbase: Pickaxe,
};

function HistoryRow({ entry, address, price }: { entry: ShownEntry; address: string; price: number | null }) {
  const category = historyCategory(entry, address);
  const bridge = !!entry.bridge;
  const title = bridge ? 'Bridge to Base' : CATEGORY_TITLE[category];
  const Icon = ICONS[category];
  const usd = entry.amount > 0 ? formatUsdEstimate(nicksToNock(entry.amount), price) : undefined;
  const feeUsd = entry.fee ? formatUsdEstimate(nicksToNock(entry.fee), price) : undefined;
  const counterparty = counterpartyLine(entry, category);
  const paid = category === 'sent' && !bridge ? payees(entry) : [];
  return (
    <li>
      <button
        type="button"
        className="history-row"
        onClick={() => useRouter.getState().navigate('transaction-details', entry)}
        aria-label={`${title}, ${amountSign(category)}${formatNock(entry.amount, 2)} NOCK, ${entry.isPending ? entry.pendingStatusLabel ?? 'Pending' : 'Confirmed'}`}
      >
        <span className={`history-icon history-icon-${category}`} aria-hidden>
          <Icon size={16} />
        </span>
        <span className="history-main">
          <span className="history-title">
            {title}
            {entry.isPending ? (
              <Badge tone="warning">{entry.pendingStatusLabel ?? 'Pending'}</Badge>
            ) : (
              <Badge tone="success">Confirmed</Badge>
            )}
          </span>
          <span className="muted history-sub">
            {relativeTime(entry.timestamp)}
            {counterparty && (
              <span className="mono" title={paid.length > 1 ? paid.join('\n') : undefined}>
                {' '}
                · {counterparty}
              </span>
            )}
          </span>
          {entry.notes && <span className="history-memo">{entry.notes}</span>}
          {entry.fee > 0 && (
            <span className="muted history-sub">
              Fee: {formatNock(entry.fee, 8)} NOCK{feeUsd ? ` (${feeUsd})` : ''}
            </span>
          )}
          {typeof entry.blockHeight === 'number' && (
            <span className="muted history-sub">Block: {entry.blockHeight.toLocaleString('en-US')}</span>
          )}
        </span>
        <span className="history-amount">
          <span className={`amount amount-${category === 'received' || category === 'coinbase' ? 'positive' : category === 'sent' ? 'negative' : 'neutral'}`}>
            {amountSign(category)}
            {formatNock(entry.amount, 2)} NOCK
          </span>
          {usd && <span className="muted history-usd">{usd}</span>}
        </span>
      </button>
    </li>
  );
}

export function HistoryScreen({ transactions, transactionsLoading }: ScreenProps) {
  const wallet = useWalletStore((s) => s.activeWallet);
  const price = useNockPrice();
  const [search, setSearch] = useState('');
  const address = wallet ? (wallet.addresses[wallet.currentAddressIndex] ?? wallet.addresses[0] ?? '') : '';
  // The wallet's list follows the store (the pending poller refreshes it when
  // a transaction confirms); the list handed over on opening is the fallback.
  const list = wallet?.transactions ?? transactions;
  const entries = useMemo(
    () => withPendingRows(list, wallet?.pendingTransactions ?? []),
    [list, wallet?.pendingTransactions],
  );

  return (
    <section className="history-screen stack" aria-labelledby="history-title">
      <header className="screen-head">
        <IconButton label="Back" icon={<ArrowLeft size={18} aria-hidden />} onClick={() => useRouter.getState().navigate('dashboard')} />
        <h1 id="history-title">History</h1>
      </header>
      <p className="history-wallet">
        <strong>{wallet?.name || 'Wallet'}</strong> <span className="mono muted">{shortenHeader(address)}</span>
      </p>
      <div className="list-tools">
        <label className="list-search">
          <Search size={14} aria-hidden />
          <span className="visually-hidden">Search transactions</span>
          <input className="input" placeholder="Search transactions..." value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
        <Button variant="secondary" icon={<Filter size={14} aria-hidden />}>
          Filter
        </Button>
      </div>
      {transactionsLoading && entries.length === 0 ? (
        <div className="stack-sm" aria-busy="true">
          <p className="muted" role="status">
            Loading transactions...
          </p>
          <Skeleton height="lg" />
          <Skeleton height="lg" />
          <Skeleton height="lg" />
        </div>
      ) : entries.length === 0 ? (
        <EmptyState
          title="No transactions yet"
          action={
            <Button variant="primary" onClick={() => useRouter.getState().navigate('receive')}>
              Receive
            </Button>
          }
        >
          Your transaction history will appear here
        </EmptyState>
      ) : (
        <>
          <p className="muted history-count">
            Showing {entries.length} transactions
            {transactionsLoading && <span role="status"> · Loading transactions...</span>}
          </p>
          <ul className="history-list" aria-label="Transactions">
            {entries.map((e) => (
              <HistoryRow key={`${e.isPending ? 'p' : 'h'}-${e.txId}`} entry={e} address={address} price={price} />
            ))}
          </ul>
          <Button variant="secondary">Export History</Button>
        </>
      )}
    </section>
  );
}
