// Which screen is shown. Routes are never persisted: every start of the
// program begins at "welcome" and start-up moves on from there.

import { create } from 'zustand';

export const ROUTES = [
  'welcome',
  'seed-phrase',
  'confirm-seed',
  'password-creation',
  'password-creation-import',
  'wallet-created',
  'wallet-imported',
  'dashboard',
  'wallet-management',
  'send',
  'jam',
  'receive',
  'history',
  'settings',
  'import-wallet',
  'import-watch-only',
  'hardware-wallet',
  'address-book',
  'lock-screen',
  'transaction-details',
] as const;

export type RouteName = (typeof ROUTES)[number];

export const HISTORY_LIMIT = 10;

/** Routes of the create and import flows; start-up never routes away from them. */
export const ONBOARDING_ROUTES: readonly RouteName[] = [
  'seed-phrase',
  'confirm-seed',
  'password-creation',
  'password-creation-import',
  'import-wallet',
];

/** Navigation is disabled and the wallet switcher hidden on these. */
export const FOCUSED_ROUTES: readonly RouteName[] = [
  'welcome',
  'lock-screen',
  'seed-phrase',
  'confirm-seed',
  'password-creation',
  'password-creation-import',
  'wallet-created',
  'wallet-imported',
  'import-wallet',
];

/** Workspace content up to 1080 px instead of 620 px. */
export const WIDE_ROUTES: readonly RouteName[] = ['dashboard', 'history', 'wallet-management', 'address-book'];

/** Step and step count of the onboarding progress bar, for the routes that show it. */
export const ONBOARDING_PROGRESS: Partial<Record<RouteName, { step: number; total: number }>> = {
  'seed-phrase': { step: 1, total: 3 },
  'confirm-seed': { step: 2, total: 3 },
  'password-creation': { step: 3, total: 3 },
  'import-wallet': { step: 1, total: 2 },
  'password-creation-import': { step: 2, total: 2 },
};

export function isRouteName(value: unknown): value is RouteName {
  return typeof value === 'string' && (ROUTES as readonly string[]).includes(value);
}

export function isOnboardingRoute(route: string): boolean {
  return (ONBOARDING_ROUTES as readonly string[]).includes(route);
}

export function isFocusedRoute(route: string): boolean {
  return (FOCUSED_ROUTES as readonly string[]).includes(route);
}

export interface RouterData {
  currentRoute: string;
  previousRoute: string | null;
  routeData: unknown;
  history: string[];
}

export interface RouterActions {
  navigate(route: RouteName, data?: unknown): void;
  back(): void;
  /** Same as back(). */
  goBack(): void;
  reset(): void;
  loadFromStorage(): void;
  saveToStorage(state: RouterData): void;
}

export type RouterState = RouterData & RouterActions;

export const INITIAL_ROUTER: RouterData = {
  currentRoute: 'welcome',
  previousRoute: null,
  routeData: null,
  history: [],
};

export const useRouter = create<RouterState>()((set, get) => ({
  ...INITIAL_ROUTER,
  navigate(route, data = null) {
    const s = get();
    const history = [...s.history, s.currentRoute].slice(-HISTORY_LIMIT);
    set({ currentRoute: route, previousRoute: s.currentRoute, routeData: data, history });
    if (s.currentRoute !== route) console.info(`[router] ${s.currentRoute} -> ${route}`);
    get().saveToStorage(pick(get()));
  },
  back() {
    const s = get();
    if (s.history.length === 0) return;
    const history = s.history.slice(0, -1);
    const last = s.history[s.history.length - 1];
    set({ currentRoute: last || 'welcome', previousRoute: s.currentRoute, history });
  },
  goBack() {
    get().back();
  },
  reset() {
    set({ ...INITIAL_ROUTER });
  },
  // Routes are deliberately not kept across starts.
  loadFromStorage() {},
  saveToStorage() {},
}));

function pick(s: RouterState): RouterData {
  return { currentRoute: s.currentRoute, previousRoute: s.previousRoute, routeData: s.routeData, history: s.history };
}

/** The router store, for code outside React. */
export const router = {
  get state(): RouterState {
    return useRouter.getState();
  },
  navigate: (route: RouteName, data: unknown = null) => useRouter.getState().navigate(route, data),
  back: () => useRouter.getState().back(),
  reset: () => useRouter.getState().reset(),
  subscribe: useRouter.subscribe,
};
