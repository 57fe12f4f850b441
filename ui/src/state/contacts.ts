// Address book: contacts kept in the user's account on the explorer service,
// plus contacts an earlier version kept only on this device.

import { create } from 'zustand';
import { getRPCClientV1 } from '../network/rpc';
import { localGet, localSet } from './local-store';

export const ADDRESS_BOOK_KEY = 'addressBook';
export const CONTACT_AVATAR = '👤';

export interface RemoteContact {
  id: string;
  alias: string;
  address: string;
}

export interface LocalContact {
  id?: string;
  name: string;
  address: string;
}

export interface Contact {
  id?: string;
  name: string;
  address: string;
  avatar: string;
}

// --- service calls ---------------------------------------------------------

export async function listRemoteContacts(): Promise<RemoteContact[]> {
  const result = (await getRPCClientV1().request('getAddressBook')) as { entries?: unknown } | null;
  if (!result || !Array.isArray(result.entries)) throw new Error('Invalid address book response');
  return result.entries as RemoteContact[];
}

export async function saveRemoteContact(address: string, alias: string): Promise<void> {
  const a = address.trim();
  const n = alias.trim();
  if (!a || !n) throw new Error('Enter an address and nickname');
  await getRPCClientV1().request('saveAddressAlias', { address: a, alias: n });
}

export async function deleteRemoteContact(id: string): Promise<void> {
  await getRPCClientV1().request('deleteAddressAlias', { id });
}

// --- local storage helpers -------------------------------------------------

export function loadLocal(key: string): unknown {
  try {
    const raw = localGet(key);
    if (raw === null) return undefined;
    try {
      return JSON.parse(raw);
    } catch {
      return raw;
    }
  } catch (e) {
    console.error(`Failed to load ${key}:`, e);
    return undefined;
  }
}

export function persistLocal(key: string, value: unknown): void {
  try {
    localSet(key, JSON.stringify(value));
  } catch (e) {
    console.error(`Failed to persist ${key}:`, e);
    throw e;
  }
}

export function loadLocalContacts(): LocalContact[] {
  const v = loadLocal(ADDRESS_BOOK_KEY);
  if (!Array.isArray(v)) return [];
  return v.filter(
    (c): c is LocalContact => !!c && typeof c === 'object' && typeof c.name === 'string' && typeof c.address === 'string',
  );
}

// --- pure rules ------------------------------------------------------------

/** Remote contacts in service order, then the local ones not already listed remotely. */
export function mergeContacts(remote: RemoteContact[], local: LocalContact[]): Contact[] {
  const shown: Contact[] = remote.map((r) => ({ id: r.id, name: r.alias, address: r.address, avatar: CONTACT_AVATAR }));
  const remoteAddresses = new Set(remote.map((r) => r.address));
  for (const l of local) {
    if (remoteAddresses.has(l.address)) continue;
    shown.push({ ...(l.id !== undefined ? { id: l.id } : {}), name: l.name, address: l.address, avatar: CONTACT_AVATAR });
  }
  return shown;
}

export function filterContacts(contacts: Contact[], search: string): Contact[] {
  const q = search.toLowerCase();
  if (!q) return contacts;
  return contacts.filter((c) => c.name.toLowerCase().includes(q) || c.address.toLowerCase().includes(q));
}

const BASE58_30 = /^[1-9A-HJ-NP-Za-km-z]{30,}$/;
const NC1 = /^nc1[A-Za-z0-9]{30,}$/i;

/** The first problem with a new contact, or null. */
export function validateContact(name: string, address: string): string | null {
  if (!name.trim()) return 'Please enter a contact name';
  const a = address.trim();
  if (!a) return 'Please enter a wallet address';
  if (!NC1.test(a) && !BASE58_30.test(a)) return 'Invalid Nockchain address. Must be a Base58-encoded address.';
  return null;
}

/** At most 11 characters whole, else the first 6, "..." and the last 4. */
export function shortenText(text: string): string {
  return text.length <= 11 ? text : `${text.slice(0, 6)}...${text.slice(-4)}`;
}

// --- store -----------------------------------------------------------------

export interface ContactsState {
  contacts: Contact[];
  isLoading: boolean;
  error: string | null;
  /** Shows the local list at once, then the merged list from the service. */
  load(): Promise<void>;
  /** Checks and saves a contact, then reloads; raises the problem's text. */
  add(name: string, address: string): Promise<void>;
  remove(contact: Contact): Promise<void>;
  clearError(): void;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const useContacts = create<ContactsState>()((set, get) => ({
  contacts: [],
  isLoading: false,
  error: null,
  async load() {
    const local = loadLocalContacts();
    set({ contacts: mergeContacts([], local), isLoading: true, error: null });
    try {
      const remote = await listRemoteContacts();
      set({ contacts: mergeContacts(remote, loadLocalContacts()), isLoading: false });
    } catch (e) {
      set({ isLoading: false, error: errorText(e) });
    }
  },
  async add(name, address) {
    const problem = validateContact(name, address);
    if (problem) throw new Error(problem);
    await saveRemoteContact(address.trim(), name.trim());
    await get().load();
  },
  async remove(contact) {
    try {
      if (typeof contact.id === 'string' && contact.id) await deleteRemoteContact(contact.id);
      const rest = loadLocalContacts().filter((c) => c.address !== contact.address);
      persistLocal(ADDRESS_BOOK_KEY, rest);
    } catch (e) {
      set({ error: errorText(e) });
      return;
    }
    await get().load();
  },
  clearError() {
    set({ error: null });
  },
}));
