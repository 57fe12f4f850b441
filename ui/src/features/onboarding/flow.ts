// The create and import flows: the recovery phrase waits in memory (the
// pending phrase and the placeholder wallet) until the vault stores it, and
// is wiped as soon as the flow ends or is left.

import { useRouter, type RouteName } from '../../state/router';
import {
  clearPendingMnemonic,
  createVault,
  generateMnemonic,
  getPendingMnemonic,
  getVaultStatus,
  getWalletsFromVault,
  importWalletToVault,
  setPendingMnemonic,
  unlockVaultWithPassword,
} from '../../state/wallet-service';
import { defaultOnboardingName, useWalletStore, type WalletRecord } from '../../state/wallet-store';

export const TERMS_URL = 'https://pellacor.io/terms';
export const PRIVACY_URL = 'https://pellacor.io/privacy';
export const SEED_FILE_NAME = 'pellacor-seed-phrase.txt';
export const PHRASE_WORDS = 24;

/** Words offered beside the right one in the phrase check. */
export const DISTRACTOR_WORDS = [
  'abandon', 'ability', 'absent', 'absorb', 'abstract', 'absurd', 'abuse', 'access',
  'accident', 'account', 'accuse', 'achieve', 'acid', 'acoustic', 'acquire', 'across',
  'actor', 'actress', 'actual', 'adapt', 'address', 'adjust', 'admit', 'adult',
] as const;

/** Routes during which a recovery phrase may be held in memory. */
export const PHRASE_ROUTES: readonly RouteName[] = [
  'seed-phrase',
  'confirm-seed',
  'password-creation',
  'password-creation-import',
  'import-wallet',
];

/** An onboarding outcome: done, or failed with a text to show (none for silent failures). */
export type FlowResult = { ok: true } | { ok: false; message?: string };

const errorMessage = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : '');

/** A wallet record that only holds a phrase waiting for the vault. */
export function isPlaceholder(w: WalletRecord): boolean {
  return w.addresses.length === 0 && !w.watchOnly && !w.hardware;
}

/** Overwrites a list of words in place, so no copy we made keeps them. */
export function zeroWords(words: string[] | null | undefined): void {
  if (words) words.fill('');
}

/**
 * Forgets the phrase of an unfinished flow: the pending phrase, and the
 * placeholder wallets that carry it (their word lists are emptied first).
 */
export function wipeOnboardingSecrets(): void {
  clearPendingMnemonic();
  const store = useWalletStore.getState();
  const placeholders = store.wallets.filter((w) => isPlaceholder(w) && w.seedPhrase);
  for (const w of placeholders) {
    zeroWords(w.seedPhrase);
    store.deleteWallet(w.id);
  }
  // Any other wallet still carrying words in memory drops them too.
  for (const w of useWalletStore.getState().wallets) {
    if (w.seedPhrase) {
      zeroWords(w.seedPhrase);
      store.forgetWalletSecrets(w.id);
    }
  }
}

let watching = false;

/** Wipes the phrase whenever the route leaves the flow for anything but its success screens. */
export function watchFlowExit(): () => void {
  if (watching) return () => undefined;
  watching = true;
  const unsubscribe = useRouter.subscribe((state, previous) => {
    if (state.currentRoute === previous.currentRoute) return;
    const from = previous.currentRoute as RouteName;
    const to = state.currentRoute as RouteName;
    if (PHRASE_ROUTES.includes(from) && !PHRASE_ROUTES.includes(to)) wipeOnboardingSecrets();
  });
  return () => {
    watching = false;
    unsubscribe();
  };
}

/** "My Wallet" or the next free "My Wallet N" over the store's names and the vault's nicknames. */
export async function defaultWalletName(): Promise<string> {
  const names = new Set(useWalletStore.getState().wallets.map((w) => w.name));
  try {
    const listed = await getWalletsFromVault();
    if (listed.success) listed.wallets.forEach((w) => names.add(w.name));
  } catch {
    // No readable vault: the store's names are all there is.
  }
  return defaultOnboardingName(names);
}

/** Welcome's "Create New Wallet" (and wallet management's create). */
export async function startCreateFlow(): Promise<FlowResult> {
  const generated = await generateMnemonic();
  if (!generated.success || generated.mnemonic.length === 0) {
    return { ok: false, message: `Failed to generate wallet: ${(!generated.success && generated.error) || 'Unknown error'}` };
  }
  const name = await defaultWalletName();
  setPendingMnemonic(generated.mnemonic, name);
  useWalletStore.getState().createWallet(name, [], [...generated.mnemonic]);
  zeroWords(generated.mnemonic);
  useRouter.getState().navigate('seed-phrase');
  return { ok: true };
}

/** Stores the pending phrase in the (unlocked) vault and puts the vault's wallet in place of the placeholder. */
export async function storePendingWallet(): Promise<FlowResult> {
  const pending = getPendingMnemonic();
  if (!pending.mnemonic || pending.mnemonic.length === 0) {
    console.error('No pending mnemonic found');
    return { ok: false };
  }
  const store = useWalletStore.getState();
  const name = pending.walletName || `Wallet ${store.wallets.length}`;
  const phrase = pending.mnemonic.join(' ');
  zeroWords(pending.mnemonic);
  const r = await importWalletToVault(name, phrase);
  if (!r.success) return { ok: false, message: `Failed to save wallet to vault: ${r.error}` };
  const added = r.wallet;
  const first = added.addresses[0];
  const current = useWalletStore.getState().wallets;
  for (const w of current) if (isPlaceholder(w) && w.name === name) zeroWords(w.seedPhrase);
  const list = current.filter(
    (w) =>
      !(isPlaceholder(w) && w.name === name) &&
      w.id !== added.id &&
      !(first !== undefined && w.addresses[0] === first),
  );
  const s = useWalletStore.getState();
  s.setWallets([...list, added]);
  s.selectWallet(added.id);
  await useWalletStore.getState().saveToStorage().catch((e) => console.warn('Failed to save wallet state:', e));
  clearPendingMnemonic();
  return { ok: true };
}

/** Phrase check's "Continue": store at once when a vault is open, else choose a password first. */
export async function continueAfterConfirm(): Promise<FlowResult> {
  let status;
  try {
    status = await getVaultStatus();
  } catch (e) {
    return { ok: false, message: errorMessage(e) || 'Unable to read vault status' };
  }
  const { navigate } = useRouter.getState();
  if (status.exists && status.unlocked) {
    const stored = await storePendingWallet();
    if (!stored.ok) return stored;
    useWalletStore.getState().setCreatingAdditionalWallet(false);
    navigate('dashboard');
    return { ok: true };
  }
  navigate('password-creation');
  return { ok: true };
}

/** The password step: make and open the vault when there is none, then store the wallet. */
export async function finishWithPassword(password: string, flow: 'create' | 'import'): Promise<FlowResult> {
  let status;
  try {
    status = await getVaultStatus();
  } catch (e) {
    return { ok: false, message: errorMessage(e) || 'Unable to read vault status' };
  }
  if (!status.exists) {
    if (!(await createVault(password))) return { ok: false, message: 'Failed to create vault' };
    const opened = await unlockVaultWithPassword(password);
    if (!opened.success) return { ok: false, message: `Failed to unlock vault: ${opened.error}` };
  }
  const stored = await storePendingWallet();
  if (!stored.ok) return stored;
  const store = useWalletStore.getState();
  store.unlock();
  const { navigate } = useRouter.getState();
  if (store.isCreatingAdditionalWallet) {
    store.setCreatingAdditionalWallet(false);
    navigate('dashboard');
  } else {
    navigate(flow === 'create' ? 'wallet-created' : 'wallet-imported');
  }
  return { ok: true };
}

/** Splits typed words on runs of whitespace. */
export function splitPhrase(text: string): string[] {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/) : [];
}

/** The import screen's check; a text to show, or null when the phrase has 24 words. */
export function checkPhrase(text: string): string | null {
  if (!text.trim()) return 'Please enter your seed phrase';
  if (splitPhrase(text).length !== PHRASE_WORDS) return 'Invalid seed phrase. Please enter exactly 24 words';
  return null;
}

/** The import screen's "Import Wallet" after the phrase check passed. */
export async function importPhrase(phraseText: string, nameField: string): Promise<FlowResult> {
  const words = splitPhrase(phraseText);
  try {
    const name = nameField.trim() || (await defaultWalletName());
    const status = await getVaultStatus();
    const store = useWalletStore.getState();
    const { navigate } = useRouter.getState();
    if (status.exists && status.unlocked) {
      const phrase = words.join(' ');
      zeroWords(words);
      const r = await importWalletToVault(name, phrase);
      if (!r.success) return { ok: false, message: `Failed to import wallet: ${r.error}` };
      // The vault keeps the words; the store only needs the address and the public key.
      store.importWallet(undefined, r.wallet.addresses, name, undefined, r.wallet.masterPublicKey);
      await useWalletStore.getState().saveToStorage().catch((e) => console.warn('Failed to save wallet state:', e));
      useWalletStore.getState().setCreatingAdditionalWallet(false);
      navigate('dashboard');
      return { ok: true };
    }
    // Drop a placeholder left by an earlier attempt before making a new one.
    wipeOnboardingSecrets();
    setPendingMnemonic(words, name);
    store.importWallet([...words], [], name);
    zeroWords(words);
    navigate('password-creation-import');
    return { ok: true };
  } catch (e) {
    const text = errorMessage(e).toLowerCase();
    const phraseProblem = ['invalid', 'seed', 'mnemonic'].some((w) => text.includes(w));
    return {
      ok: false,
      message: phraseProblem
        ? 'Invalid seed phrase. Please check your words and try again.'
        : 'Failed to import wallet. Please try again.',
    };
  }
}

export interface PhraseQuiz {
  /** 1-based position of the asked word. */
  position: number;
  correct: string;
  /** The right word and up to three others, shuffled. */
  options: string[];
}

function shuffle<T>(list: T[], random: () => number): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** Draws the phrase check's question from the words. */
export function makeQuiz(words: readonly string[], random: () => number = Math.random): PhraseQuiz {
  const count = Math.max(1, Math.min(words.length, PHRASE_WORDS));
  const position = 1 + Math.min(count - 1, Math.floor(random() * count));
  const correct = words[position - 1] ?? '';
  const taken = new Set(words);
  const pool = DISTRACTOR_WORDS.filter((w) => w !== correct && !taken.has(w));
  const distractors = shuffle(pool, random).slice(0, 3);
  return { position, correct, options: shuffle([correct, ...distractors], random) };
}

export type StrengthLabel = 'Weak' | 'Medium' | 'Strong';

/** Score 0–6 and its word; no word for an empty password. */
export function passwordStrength(password: string): { score: number; label: StrengthLabel | null } {
  if (!password) return { score: 0, label: null };
  const checks = [
    password.length >= 8,
    password.length >= 12,
    /[a-z]/.test(password),
    /[A-Z]/.test(password),
    /[0-9]/.test(password),
    /[^a-zA-Z0-9]/.test(password),
  ];
  const score = checks.filter(Boolean).length;
  const label: StrengthLabel | null = score === 0 ? null : score <= 2 ? 'Weak' : score <= 4 ? 'Medium' : 'Strong';
  return { score, label };
}

export const PASSWORD_TOO_SHORT = 'Password must be at least 8 characters';
export const PASSWORDS_DIFFER = 'Passwords do not match';

/** The route the password step returns to. */
export function passwordBackRoute(flow: 'create' | 'import'): RouteName {
  return flow === 'create' ? 'confirm-seed' : 'import-wallet';
}

// The phrase never outlives its flow, however the flow is left.
watchFlowExit();
