// Network indicator: checked at once and every 10 seconds while some view
// shows it.

import { create } from 'zustand';
import { getRPCClient } from '../network/rpc';

export type NetworkStatus = 'connecting' | 'connected' | 'disconnected';
export const NETWORK_CHECK_MS = 10_000;

export const NETWORK_STATUS_TEXT: Record<NetworkStatus, string> = {
  connected: 'Connected',
  connecting: 'Connecting...',
  disconnected: 'Disconnected',
};

export const useNetworkStatus = create<{ status: NetworkStatus }>()(() => ({ status: 'connecting' }));

export async function checkNetworkStatus(): Promise<NetworkStatus> {
  let status: NetworkStatus;
  try {
    const rpc = getRPCClient();
    status = rpc.getConnectionStatus().status;
    if (status === 'disconnected') status = (await rpc.ping()) ? 'connected' : 'disconnected';
  } catch {
    status = 'disconnected';
  }
  useNetworkStatus.setState({ status });
  return status;
}

let watchers = 0;
let timer: ReturnType<typeof setInterval> | null = null;

/** Starts checking while at least one view shows the indicator; returns the stop. */
export function watchNetworkStatus(): () => void {
  watchers += 1;
  if (!timer) {
    timer = setInterval(() => void checkNetworkStatus(), NETWORK_CHECK_MS);
    void checkNetworkStatus();
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    watchers -= 1;
    if (watchers === 0 && timer) {
      clearInterval(timer);
      timer = null;
    }
  };
}
