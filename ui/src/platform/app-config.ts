// The shell's configuration for this run: versions, the service it may
// reach, the explorer's address and what the platform offers.

import { invoke } from './bridge';

export interface AppConfig {
  version: string;
  /** https (or devnet loopback http) origin of the explorer service, without trailing "/" */
  serviceOrigin: string;
  explorerUrl: string;
  openerHosts: string[];
  /** the shell can save files itself (else the page falls back to a browser download) */
  nativeSave: boolean;
  devnet: boolean;
}

let loaded: AppConfig | undefined;
let loading: Promise<AppConfig> | undefined;

function checked(value: unknown): AppConfig {
  const v = (value ?? {}) as Record<string, unknown>;
  if (typeof v.serviceOrigin !== 'string' || v.serviceOrigin === '') throw new Error('Invalid app configuration');
  return {
    version: typeof v.version === 'string' ? v.version : '',
    serviceOrigin: v.serviceOrigin.replace(/\/$/, ''),
    explorerUrl: typeof v.explorerUrl === 'string' ? v.explorerUrl.replace(/\/$/, '') : '',
    openerHosts: Array.isArray(v.openerHosts) ? v.openerHosts.filter((h): h is string => typeof h === 'string') : [],
    nativeSave: v.nativeSave === true,
    devnet: v.devnet === true,
  };
}

/** Asks the shell once; concurrent callers share the request, a failure is retried by the next call. */
export function loadAppConfig(): Promise<AppConfig> {
  if (loaded) return Promise.resolve(loaded);
  loading ??= invoke('app_config', {})
    .then((value) => (loaded = checked(value)))
    .finally(() => {
      loading = undefined;
    });
  return loading;
}

/** The configuration after `loadAppConfig` resolved. */
export function appConfig(): AppConfig {
  if (!loaded) throw new Error('App configuration not loaded');
  return loaded;
}

/** The configuration when loaded, else nothing. */
export function appConfigIfLoaded(): AppConfig | undefined {
  return loaded;
}

/** Sets (or forgets) the configuration directly: tests and tools. */
export function setAppConfig(config: AppConfig | undefined): void {
  loaded = config ? checked(config) : undefined;
}
