// A dot for the explorer connection, checked every 10 seconds while shown.

import { useEffect } from 'react';
import { NETWORK_STATUS_TEXT, useNetworkStatus, watchNetworkStatus } from '../../state/network-status';

export function NetworkIndicator() {
  const status = useNetworkStatus((s) => s.status);
  useEffect(() => watchNetworkStatus(), []);
  const text = NETWORK_STATUS_TEXT[status];
  return (
    <span className={`net-indicator net-${status}`} role="status" aria-label="Network connection status" title={text}>
      <span className="net-dot" aria-hidden />
      <span className="net-text">{text}</span>
    </span>
  );
}
