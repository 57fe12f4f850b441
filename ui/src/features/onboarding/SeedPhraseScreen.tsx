// The new recovery phrase, shown once, in a numbered grid. The words come
// from the placeholder wallet in memory; nothing here writes them to the
// page's storage. Copying and saving each ask first, because both put the
// words where other programs can read them.

import { Check, Copy, Download } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/Button';
import { ConfirmDialog } from '../../components/Dialog';
import { Banner } from '../../components/Feedback';
import { saveBytesAsFile } from '../../platform/files';
import { useRouter } from '../../state/router';
import { useWalletStore } from '../../state/wallet-store';
import { FlowFrame } from './FlowFrame';
import { SEED_FILE_NAME, wipeOnboardingSecrets } from './flow';

export const CLIPBOARD_WARNING =
  'Anything on the clipboard can be read by other programs on this computer. Paste the words only where you mean to, then copy something else to clear it.';
export const FILE_WARNING =
  'The file is not encrypted: anyone who can read it can take your funds. Keep it offline and delete it once the words are written down.';

/** The phrase of the wallet being created (the active placeholder). */
export function usePendingWords(): string[] {
  return useWalletStore((s) => s.activeWallet?.seedPhrase) ?? [];
}

export function SeedPhraseScreen() {
  const navigate = useRouter((s) => s.navigate);
  const words = usePendingWords();
  const [ask, setAsk] = useState<'copy' | 'save' | null>(null);
  const [copied, setCopied] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const back = () => {
    const store = useWalletStore.getState();
    if (store.isCreatingAdditionalWallet) {
      store.setCreatingAdditionalWallet(false);
      wipeOnboardingSecrets();
      navigate('wallet-management');
    } else {
      wipeOnboardingSecrets();
      navigate('welcome');
    }
  };

  const copy = async () => {
    setProblem(null);
    try {
      await navigator.clipboard.writeText(words.join(' '));
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), 2000);
    } catch {
      setProblem('Unable to copy to the clipboard. Write the words down instead.');
    }
  };

  const save = async () => {
    setProblem(null);
    try {
      await saveBytesAsFile(SEED_FILE_NAME, new TextEncoder().encode(words.join(' ')));
    } catch (e) {
      setProblem(`Unable to save the file: ${(e instanceof Error && e.message) || 'Unknown error'}`);
    }
  };

  return (
    <FlowFrame
      title="Your Secret Recovery Phrase"
      lead={`Write down these ${words.length} words in order. This is the only way to recover your wallet.`}
      onBack={back}
    >
      {words.length === 0 ? (
        <Banner tone="warning">No recovery phrase is waiting. Go back and start again.</Banner>
      ) : (
        <ol className="ob-words" aria-label="Recovery phrase">
          {words.map((w, i) => (
            <li key={i} className="ob-word">
              <span className="ob-word-index" aria-hidden>
                {i + 1}.
              </span>
              <span className="mono ob-word-text">{w}</span>
            </li>
          ))}
        </ol>
      )}
      <div className="row ob-tools">
        <Button
          variant="secondary"
          size="sm"
          title="Copy to clipboard"
          icon={copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          disabled={words.length === 0}
          onClick={() => setAsk('copy')}
          aria-live="polite"
        >
          {copied ? 'Copied' : 'Copy'}
        </Button>
        <Button
          variant="secondary"
          size="sm"
          title="Save as file"
          icon={<Download size={14} aria-hidden />}
          disabled={words.length === 0}
          onClick={() => setAsk('save')}
        >
          Save
        </Button>
      </div>
      {problem && <Banner tone="danger">{problem}</Banner>}
      <div className="ob-warning" role="note">
        <span>⚠️ Never share this phrase. Anyone with these words can steal your funds.</span>
      </div>
      <Button variant="primary" size="lg" block disabled={words.length === 0} onClick={() => navigate('confirm-seed')}>
        I've Written It Down
      </Button>
      <ConfirmDialog
        open={ask === 'copy'}
        onOpenChange={(open) => !open && setAsk(null)}
        title="Copy your recovery phrase?"
        description={CLIPBOARD_WARNING}
        confirmLabel="Copy anyway"
        tone="danger"
        onConfirm={() => {
          setAsk(null);
          void copy();
        }}
      />
      <ConfirmDialog
        open={ask === 'save'}
        onOpenChange={(open) => !open && setAsk(null)}
        title="Save your recovery phrase to a file?"
        description={FILE_WARNING}
        confirmLabel="Save anyway"
        tone="danger"
        onConfirm={() => {
          setAsk(null);
          void save();
        }}
      />
    </FlowFrame>
  );
}
