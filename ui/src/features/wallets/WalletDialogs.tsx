// Rename and delete dialogs of wallet management.

import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Button } from '../../components/Button';
import { Dialog } from '../../components/Dialog';
import { Banner } from '../../components/Feedback';
import { TextField } from '../../components/TextField';
import { formatNock } from '../../lib/amount';
import { MAX_NAME_LENGTH, type WalletRecord } from '../../state/wallet-store';
import { canDeleteWallet, nameTaken } from './wallet-actions';

export const NAME_TAKEN = 'A wallet with this name already exists';
export const ONLY_WALLET = 'You cannot delete your only wallet. Create another wallet first.';

export function RenameDialog({
  wallet,
  wallets,
  onClose,
  onSave,
}: {
  wallet: WalletRecord;
  wallets: WalletRecord[];
  onClose: () => void;
  onSave: (name: string) => Promise<void>;
}) {
  const [name, setName] = useState(wallet.name);
  const [saving, setSaving] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    // Opens with the current name selected.
    const t = setTimeout(() => input.current?.select(), 0);
    return () => clearTimeout(t);
  }, []);
  const trimmed = name.trim();
  const taken = nameTaken(name, wallet, wallets);
  const disabled = trimmed === '' || trimmed === wallet.name || taken || saving;
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (disabled) return;
    setSaving(true);
    await onSave(trimmed);
  };
  return (
    <Dialog
      open
      onOpenChange={(open) => !open && onClose()}
      title="Rename Wallet"
      size="sm"
    >
      <form onSubmit={(e) => void submit(e)} className="stack" id="rename-wallet-form">
        <TextField
          ref={input}
          label="Wallet Name"
          placeholder="Enter wallet name"
          maxLength={MAX_NAME_LENGTH}
          value={name}
          onChange={(e) => setName(e.target.value)}
          error={taken ? NAME_TAKEN : undefined}
        />
        <div className="dialog-footer">
          <Button variant="secondary" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" type="submit" disabled={disabled} busy={saving}>
            Save
          </Button>
        </div>
      </form>
    </Dialog>
  );
}

export function DeleteDialog({
  wallet,
  count,
  onClose,
  onDelete,
}: {
  wallet: WalletRecord;
  count: number;
  onClose: () => void;
  onDelete: () => Promise<void>;
}) {
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);
  const allowed = canDeleteWallet(wallet, count);
  const matches = typed.toLowerCase() === wallet.name.toLowerCase();
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!matches || deleting) return;
    setDeleting(true);
    await onDelete();
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()} title="Delete Wallet" size="sm">
      {!allowed ? (
        <div className="stack">
          <p>{ONLY_WALLET}</p>
          <div className="dialog-footer">
            <Button variant="secondary" onClick={onClose}>
              Cancel
            </Button>
          </div>
        </div>
      ) : (
        <form className="stack" onSubmit={(e) => void submit(e)}>
          <p>{`Are you sure you want to delete ${wallet.name}?`}</p>
          {wallet.balance > 0 && (
            <Banner tone="warning">{` This wallet contains ${formatNock(wallet.balance, 2)} NOCK`}</Banner>
          )}
          <p className="muted">
            This action cannot be undone. Make sure you have backed up your seed phrase before deleting this wallet.
          </p>
          <TextField
            label={`Type ${wallet.name} to confirm deletion`}
            placeholder="Enter wallet name"
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
            autoFocus
          />
          <div className="dialog-footer">
            <Button variant="secondary" onClick={onClose}>
              Cancel
            </Button>
            <Button variant="danger" type="submit" disabled={!matches} busy={deleting}>
              Delete Wallet
            </Button>
          </div>
        </form>
      )}
    </Dialog>
  );
}
