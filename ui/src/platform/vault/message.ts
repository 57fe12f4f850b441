// The core message handler's entry point on the page: one message
// {type, ...fields} in, {success, data} or {success: false, error} out.
// The shell runs messages one at a time, in the order sent.

import { errorText, invoke } from '../bridge';

export interface VaultMessage {
  type: string;
  [field: string]: unknown;
}

export type VaultAnswer<T = unknown> = { success: true; data: T } | { success: false; error: string };

/** Sends one vault message; never throws. */
export async function sendVaultMessage<T = unknown>(message: VaultMessage): Promise<VaultAnswer<T>> {
  try {
    const data = await invoke<T>('vault_message', { message });
    return { success: true, data };
  } catch (e) {
    return { success: false, error: errorText(e) };
  }
}
