// The interface's own small key-value store (text values under text keys).
// In the window it is the web view's localStorage; where there is none
// (stores driven from node) it falls back to a map held in memory.

export interface TextStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
}

function memoryStore(): TextStore {
  const map = new Map<string, string>();
  return {
    getItem: (k) => (map.has(k) ? map.get(k)! : null),
    setItem: (k, v) => void map.set(k, String(v)),
    removeItem: (k) => void map.delete(k),
    clear: () => map.clear(),
  };
}

let fallback: TextStore | undefined;

export function localStore(): TextStore {
  const ls = (globalThis as { localStorage?: TextStore }).localStorage;
  if (ls) return ls;
  fallback ??= memoryStore();
  return fallback;
}

export function localGet(key: string): string | null {
  return localStore().getItem(key);
}

export function localSet(key: string, value: string): void {
  localStore().setItem(key, value);
}

export function localRemove(key: string): void {
  localStore().removeItem(key);
}

export function localClear(): void {
  localStore().clear();
}
