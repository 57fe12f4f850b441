// Colour theme, kept as plain text under "theme" and applied to the whole
// document as data-theme (the design tokens switch on it).

import { create } from 'zustand';
import { localGet, localSet } from './local-store';

export const THEME_KEY = 'theme';
export const THEMES = ['light', 'dark'] as const;
export type Theme = (typeof THEMES)[number];
/** The theme of a first start (stored before the interface mounts). */
export const DEFAULT_THEME: Theme = 'dark';

export function isTheme(value: unknown): value is Theme {
  return typeof value === 'string' && (THEMES as readonly string[]).includes(value);
}

export function applyTheme(theme: Theme): void {
  if (typeof document !== 'undefined') document.documentElement.dataset.theme = theme;
}

/** Stores the default theme when none is stored yet (first start, or after clearing all data). */
export function ensureDefaultTheme(): void {
  if (localGet(THEME_KEY) === null) localSet(THEME_KEY, DEFAULT_THEME);
}

export interface ThemeState {
  theme: Theme;
  setTheme(name: string): void;
  loadSavedTheme(): void;
}

export const useTheme = create<ThemeState>()((set) => ({
  theme: 'light',
  setTheme(name) {
    if (!isTheme(name)) return;
    set({ theme: name });
    applyTheme(name);
    localSet(THEME_KEY, name);
  },
  loadSavedTheme() {
    const stored = localGet(THEME_KEY);
    // Only themes that have design tokens can be shown; a name from some
    // other build falls back to the default rather than to no colours at all.
    const theme: Theme = stored === null ? 'light' : isTheme(stored) ? stored : DEFAULT_THEME;
    set({ theme });
    applyTheme(theme);
  },
}));

/** The theme store, for code outside React. */
export const currentTheme = {
  get value(): Theme {
    return useTheme.getState().theme;
  },
  setTheme: (name: string) => useTheme.getState().setTheme(name),
  loadSavedTheme: () => useTheme.getState().loadSavedTheme(),
  subscribe: useTheme.subscribe,
};
