// What App hands every screen. Screens read the fields their route needs.

import type { RouteName } from '../state/router';
import type { HistoryEntry } from '../state/wallet-store';

export interface ScreenProps {
  route: RouteName;
  /** Data handed over by the navigation that opened the screen. */
  routeData: unknown;
  /** "send": the active wallet's balance in NOCK. */
  balanceNock: number;
  /** "receive": the active wallet's first address ('' when none). */
  address: string;
  /** "history": the active wallet's transactions, and whether they are loading. */
  transactions: HistoryEntry[];
  transactionsLoading: boolean;
  /** "jam": the blob, whether it is offered for signing, and who sent it. */
  jam: string;
  toSign: boolean;
  origin?: string;
}
