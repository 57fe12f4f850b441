// The user's preferences, kept as one JSON record under "settings".

import { create } from 'zustand';
import { localGet, localSet } from './local-store';

export const SETTINGS_KEY = 'settings';

export interface Settings {
  /** Minutes of inactivity before the wallet locks; 0 = never. */
  autoLockTimeout: number;
  currency: string;
  language: string;
  developerMode: boolean;
  showTestNetworks: boolean;
  enableNotifications: boolean;
  defaultFeeLevel: string;
  addressBookSyncEnabled: boolean;
  [extra: string]: unknown;
}

export const DEFAULT_SETTINGS: Settings = {
  autoLockTimeout: 5,
  currency: 'USD',
  language: 'en',
  developerMode: false,
  showTestNetworks: false,
  enableNotifications: true,
  defaultFeeLevel: 'standard',
  addressBookSyncEnabled: false,
};

/** Choices the settings screen offers for the auto-lock timeout (0 = never). */
export const AUTO_LOCK_CHOICES = [1, 5, 15, 0] as const;

export interface SettingsState {
  settings: Settings;
  loadSettings(): void;
  updateSetting<K extends keyof Settings>(key: K, value: Settings[K]): void;
  reset(): void;
}

export const useSettings = create<SettingsState>()((set, get) => ({
  settings: { ...DEFAULT_SETTINGS },
  loadSettings() {
    const raw = localGet(SETTINGS_KEY);
    if (raw === null) return;
    try {
      const stored = JSON.parse(raw) as unknown;
      if (!stored || typeof stored !== 'object' || Array.isArray(stored)) throw new Error('not a record');
      set({ settings: { ...DEFAULT_SETTINGS, ...(stored as Partial<Settings>) } });
    } catch (e) {
      console.error('Failed to parse settings:', e);
      set({ settings: { ...DEFAULT_SETTINGS } });
    }
  },
  updateSetting(key, value) {
    const settings = { ...get().settings, [key]: value };
    set({ settings });
    localSet(SETTINGS_KEY, JSON.stringify(settings));
  },
  reset() {
    set({ settings: { ...DEFAULT_SETTINGS } });
  },
}));

/** The settings store, for code outside React. */
export const settingsStore = {
  get settings(): Settings {
    return useSettings.getState().settings;
  },
  loadSettings: () => useSettings.getState().loadSettings(),
  updateSetting: <K extends keyof Settings>(key: K, value: Settings[K]) => useSettings.getState().updateSetting(key, value),
  subscribe: useSettings.subscribe,
};

/** Auto-lock minutes as a usable number (anything unreadable counts as the default). */
export function autoLockMinutes(settings: Settings = settingsStore.settings): number {
  const v = Number(settings.autoLockTimeout);
  return Number.isFinite(v) && v >= 0 ? v : DEFAULT_SETTINGS.autoLockTimeout;
}
