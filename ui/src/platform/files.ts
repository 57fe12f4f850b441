// Saving bytes as a named file: the shell's save dialog when it has one,
// else an ordinary browser download.

import { bytesToBase64 } from '../lib/base64';
import { appConfigIfLoaded } from './app-config';
import { invoke } from './bridge';

export type SaveOutcome = { saved: true; path?: string } | { saved: false };

export const SAVE_UNAVAILABLE = 'Saving files is not available here';

/** Starts a browser download of `bytes` named `name`. */
export function downloadBytes(name: string, bytes: Uint8Array, type = 'application/octet-stream'): void {
  const blob = new Blob([bytes as BlobPart], { type });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  a.hidden = true;
  document.body.appendChild(a);
  try {
    a.click();
  } finally {
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 0);
  }
}

export async function saveBytesAsFile(name: string, bytes: Uint8Array | string): Promise<SaveOutcome> {
  const data = typeof bytes === 'string' ? new TextEncoder().encode(bytes) : bytes;
  if (appConfigIfLoaded()?.nativeSave !== false) {
    try {
      const r = await invoke<{ saved?: boolean; path?: string }>('save_file', { name, base64: bytesToBase64(data) });
      return r?.saved ? { saved: true, path: r.path } : { saved: false };
    } catch (e) {
      if (!(e instanceof Error) || e.message !== SAVE_UNAVAILABLE) throw e;
    }
  }
  downloadBytes(name, data);
  return { saved: true };
}
