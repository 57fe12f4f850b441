// Web links go to the system browser through the shell's allow-listed opener.

import { invoke } from './bridge';

/** Opens `url` in the browser; rejects with the shell's text when the address is not allowed. */
export async function openUrl(url: string): Promise<void> {
  await invoke('open_url', { url });
}
