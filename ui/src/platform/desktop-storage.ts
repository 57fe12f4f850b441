// The shell's durable key-value file, as get / set / remove.

import { invoke } from './bridge';

export const desktopStorage = {
  get(keys: string[]): Promise<Record<string, unknown>> {
    return invoke<Record<string, unknown>>('desktop_storage_get', { keys });
  },
  async set(items: Record<string, unknown>): Promise<void> {
    await invoke('desktop_storage_set', { items });
  },
  async remove(keys: string[]): Promise<void> {
    await invoke('desktop_storage_remove', { keys });
  },
};
