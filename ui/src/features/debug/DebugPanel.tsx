// Developer panel: drives the wallet core and the RPC service directly.
// Replies are recorded with secrets hidden; keys are exported through
// wallet management, which asks for the password and shows them briefly.

import { useId, useState, type FormEvent, type ReactNode } from 'react';
import { Button } from '../../components/Button';
import { Banner } from '../../components/Feedback';
import { PasswordField, TextArea, TextField } from '../../components/TextField';
import { getRPCClientV1 } from '../../network/rpc';
import * as vault from '../../platform/vault/results';
import type { NoteV1Object, VaultLogEntry } from '../../platform/vault/types';
import { useSettings } from '../../state/settings';
import { parseSandboxRecipients, redact } from './sandbox';
import './debug.css';

interface ApiResult {
  id: number;
  label: string;
  at: number;
  reply: unknown;
}

let nextId = 1;

function Section({ title, children, actions }: { title: string; children: ReactNode; actions?: ReactNode }) {
  const id = useId();
  return (
    <section className="debug-section" aria-labelledby={id}>
      <header className="debug-section-head">
        <h3 id={id}>{title}</h3>
        {actions}
      </header>
      {children}
    </section>
  );
}

function Json({ value }: { value: unknown }) {
  return <pre className="debug-json mono">{JSON.stringify(value, null, 2)}</pre>;
}

function noteSum(notes: NoteV1Object[]): number {
  return notes.reduce((t, n) => t + (Number(n.assets) || 0), 0);
}

export function DebugPanel() {
  const [results, setResults] = useState<ApiResult[]>([]);
  const [status, setStatus] = useState<string | null>(null);
  const [notesAddress, setNotesAddress] = useState('');
  const [notes, setNotes] = useState<NoteV1Object[] | null>(null);
  const [notesError, setNotesError] = useState<string | null>(null);
  const [importName, setImportName] = useState('');
  const [importKey, setImportKey] = useState('');
  const [oldName, setOldName] = useState('');
  const [newName, setNewName] = useState('');
  const [deleteName, setDeleteName] = useState('');
  const [lookupName, setLookupName] = useState('');
  const [lookup, setLookup] = useState<string | null>(null);
  const [exportName, setExportName] = useState('');
  const [exportPassword, setExportPassword] = useState('');
  const [walletList, setWalletList] = useState<string | null>('Wallet list not loaded.');
  const [sbNickname, setSbNickname] = useState('');
  const [sbAddress, setSbAddress] = useState('');
  const [sbRecipients, setSbRecipients] = useState('');
  const [sbNotes, setSbNotes] = useState<NoteV1Object[] | null>(null);
  const [sbMessage, setSbMessage] = useState<string | null>(null);
  const [sbReply, setSbReply] = useState<unknown>(undefined);
  const [password, setPassword] = useState('');
  const [words, setWords] = useState<string[] | null>(null);
  const [logs, setLogs] = useState<VaultLogEntry[] | null>(null);

  const record = (label: string, reply: unknown) =>
    setResults((r) => [{ id: nextId++, label, at: Date.now(), reply: redact(reply) }, ...r].slice(0, 6));

  const refreshStatus = async () => {
    const r = await vault.vaultStatus();
    record('vault:status', r);
    setStatus(r.success ? `Exists: ${r.data.exists ? 'Yes' : 'No'} · Unlocked: ${r.data.unlocked ? 'Yes' : 'No'}` : `Error: ${r.error}`);
  };

  const fetchNotes = async (e: FormEvent) => {
    e.preventDefault();
    setNotesError(null);
    try {
      const list = await getRPCClientV1().request<NoteV1Object[]>('getNotesByAddress', { address: notesAddress.trim(), showSpent: true });
      const arr = Array.isArray(list) ? list : [];
      setNotes(arr);
      record('getNotesByAddress', { count: arr.length });
    } catch (err) {
      setNotesError(err instanceof Error ? err.message : String(err));
    }
  };

  const importWallet = async (e: FormEvent) => {
    e.preventDefault();
    const r = await vault.importWallet(importName.trim(), importKey.trim());
    record('vault:importWallet', r);
    // The phrase never stays in the form once it was sent.
    setImportKey('');
    if (r.success) setImportName('');
  };

  const fetchWallets = async () => {
    const r = await vault.getWallets();
    record('vault:getWallets', r);
    if (!r.success) return setWalletList(`Error: ${r.error}`);
    setWalletList(r.data.length === 0 ? 'Vault has no wallets.' : r.data.map((w) => `${w.nickname}: ${w.publicKey}`).join('\n'));
  };

  const exportWallet = async () => {
    const typed = exportPassword;
    setExportPassword('');
    record('vault:exportWallet', await vault.exportWallet(exportName.trim(), typed));
  };

  const sandboxFetch = async () => {
    setSbMessage(null);
    if (sbAddress.trim() === '') return setSbMessage('Enter an address to fetch notes.');
    try {
      const list = await getRPCClientV1().request<NoteV1Object[]>('getNotesByAddress', { address: sbAddress.trim(), showSpent: false });
      const arr = Array.isArray(list) ? list : [];
      if (arr.length === 0) {
        setSbNotes(null);
        return setSbMessage('RPC returned no notes for that address.');
      }
      setSbNotes(arr);
      setSbMessage(`Loaded ${arr.length} note${arr.length === 1 ? '' : 's'} totaling ${noteSum(arr)} nicks.`);
    } catch (err) {
      setSbMessage(err instanceof Error ? err.message : String(err));
    }
  };

  const sandboxSign = async () => {
    const parsed = parseSandboxRecipients(sbRecipients);
    if (!parsed.ok) return setSbMessage(parsed.error);
    if (!sbNotes) return setSbMessage('Fetch notes for an address before constructing a transaction.');
    const r = await vault.createAndSignTx(sbNickname.trim(), sbNotes, parsed.recipients);
    record('vault:createAndSignTx', r);
    setSbReply(r);
  };

  const vaultAction = async (label: string, fn: () => Promise<unknown>) => {
    try {
      record(label, await fn());
    } finally {
      setPassword('');
    }
  };

  return (
    <aside className="debug-panel card" aria-labelledby="debug-panel-title">
      <header className="debug-head">
        <h2 id="debug-panel-title">Debug Panel</h2>
        <Button
          variant="ghost"
          size="sm"
          aria-label="Hide debug panel"
          onClick={() => useSettings.getState().updateSetting('developerMode', false)}
        >
          Hide
        </Button>
      </header>

      <Section title="Vault Status" actions={<Button size="sm" onClick={() => void refreshStatus()}>Refresh</Button>}>
        <p className="mono">{status ?? '—'}</p>
      </Section>

      <Section title="RPC v1: getNotesByAddress">
        <form className="debug-form" onSubmit={(e) => void fetchNotes(e)}>
          <TextField label="Address" mono value={notesAddress} onChange={(e) => setNotesAddress(e.target.value)} />
          <Button size="sm" type="submit" disabled={notesAddress.trim() === ''}>
            Fetch
          </Button>
        </form>
        {notesError && <Banner tone="danger">{notesError}</Banner>}
        {notes && notes.length === 0 && <p className="muted">No notes returned for that address.</p>}
        {notes?.map((n, i) => (
          <details key={`${n.firstName}/${n.lastName}`} className="debug-note">
            <summary>{`Note #${i + 1}`}</summary>
            <dl className="debug-dl">
              <dt>Version</dt>
              <dd>{String(n.version ?? '')}</dd>
              <dt>First / Last</dt>
              <dd className="mono">{`${n.firstName} / ${n.lastName}`}</dd>
              <dt>Origin Page</dt>
              <dd>{String(n.originPage ?? '')}</dd>
              <dt>Assets</dt>
              <dd>{`${String(n.assets)} nicks`}</dd>
              <dt>Coinbase</dt>
              <dd>{n.isCoinbase ? 'Yes' : 'No'}</dd>
              <dt>Note data</dt>
              <dd className="mono">
                {n.noteData && typeof n.noteData === 'object' ? Object.keys(n.noteData).join(', ') || '—' : '—'}
              </dd>
            </dl>
            <Json value={n} />
          </details>
        ))}
      </Section>

      <Section title="Wallet Import">
        <form className="debug-form" onSubmit={(e) => void importWallet(e)}>
          <TextField label="Nickname" value={importName} onChange={(e) => setImportName(e.target.value)} />
          <PasswordField label="Seed Phrase or zprv" value={importKey} onChange={(e) => setImportKey(e.target.value)} />
          <Button size="sm" type="submit" disabled={!importName.trim() || !importKey.trim()}>
            Import
          </Button>
        </form>
      </Section>

      <Section title="Wallet Maintenance">
        <div className="debug-form">
          <TextField label="Old nickname" value={oldName} onChange={(e) => setOldName(e.target.value)} />
          <TextField label="New nickname" value={newName} onChange={(e) => setNewName(e.target.value)} />
          <Button size="sm" onClick={async () => record('vault:renameWallet', await vault.renameWallet(oldName.trim(), newName.trim()))}>
            Rename
          </Button>
        </div>
        <div className="debug-form">
          <TextField label="Nickname to delete" value={deleteName} onChange={(e) => setDeleteName(e.target.value)} />
          <Button size="sm" variant="danger" onClick={async () => record('vault:deleteWallet', await vault.deleteWallet(deleteName.trim()))}>
            Delete
          </Button>
        </div>
        <div className="debug-form">
          <TextField label="Nickname to look up" value={lookupName} onChange={(e) => setLookupName(e.target.value)} />
          <Button
            size="sm"
            onClick={async () => {
              const r = await vault.getPubkey(lookupName.trim());
              record('vault:getPubkey', r);
              setLookup(
                r.success
                  ? `Found ${r.data.nickname}: \nPublic: ${r.data.publicKey}\nExtended: ${r.data.extendedPublicKey}`
                  : `Error: ${r.error}`,
              );
            }}
          >
            Look up
          </Button>
        </div>
        {lookup && <pre className="debug-json mono">{lookup}</pre>}
        <div className="debug-form">
          <TextField label="Nickname to export" value={exportName} onChange={(e) => setExportName(e.target.value)} />
          <PasswordField label="Vault password" value={exportPassword} onChange={(e) => setExportPassword(e.target.value)} />
          <Button size="sm" onClick={() => void exportWallet()} disabled={!exportName.trim() || !exportPassword}>
            Export
          </Button>
        </div>
        <p className="muted">Secret fields are hidden here; Manage Wallets shows a wallet’s secret key.</p>
        <div className="row">
          <Button size="sm" onClick={() => void fetchWallets()}>
            Fetch Wallets
          </Button>
        </div>
        {walletList && <pre className="debug-json mono">{walletList}</pre>}
      </Section>

      <Section title="Transaction Sandbox (RPC)">
        <div className="debug-form">
          <TextField label="Wallet nickname" value={sbNickname} onChange={(e) => setSbNickname(e.target.value)} />
          <TextField label="Address for notes" mono value={sbAddress} onChange={(e) => setSbAddress(e.target.value)} />
        </div>
        <TextArea
          label="Recipients (array of objects with address and gift)"
          mono
          rows={3}
          value={sbRecipients}
          onChange={(e) => setSbRecipients(e.target.value)}
        />
        <div className="row">
          <Button size="sm" onClick={() => void sandboxFetch()}>
            Fetch Notes
          </Button>
          <Button size="sm" variant="primary" onClick={() => void sandboxSign()}>
            Create + Sign Tx
          </Button>
        </div>
        {sbMessage && <p className="muted">{sbMessage}</p>}
        {sbReply !== undefined && <Json value={redact(sbReply)} />}
      </Section>

      <Section title="Vault Actions">
        <PasswordField label="Password" value={password} onChange={(e) => setPassword(e.target.value)} />
        <div className="row debug-wrap">
          <Button size="sm" onClick={() => void vaultAction('vault:newVault', () => vault.newVault(password))}>
            Create
          </Button>
          <Button size="sm" onClick={() => void vaultAction('vault:unlock', () => vault.unlockVault(password))}>
            Unlock
          </Button>
          <Button size="sm" onClick={() => void vaultAction('vault:lock', () => vault.lockVault())}>
            Lock
          </Button>
          <Button size="sm" onClick={() => void vaultAction('vault:checkPassword', () => vault.checkPassword(password))}>
            Check Password
          </Button>
          <Button size="sm" variant="danger" onClick={() => void vaultAction('vault:wipe', () => vault.wipeVault())}>
            Wipe Vault
          </Button>
        </div>
      </Section>

      <Section title="Key Generation">
        <div className="row">
          <Button
            size="sm"
            onClick={async () => {
              const r = await vault.generateKey();
              record('vault:generateKey', r.success ? { success: true, data: `${r.data.length} words` } : r);
              setWords(r.success ? r.data : null);
            }}
          >
            Generate 24-word key
          </Button>
          {words && (
            <Button size="sm" onClick={() => void navigator.clipboard.writeText(words.join(' ')).catch(() => undefined)}>
              Copy key
            </Button>
          )}
          {words && (
            <Button size="sm" variant="ghost" onClick={() => setWords(null)}>
              Forget key
            </Button>
          )}
        </div>
        {/* A fresh key is never painted: it can only be copied or forgotten. */}
        {words && <p className="muted debug-words">A new 24-word key is ready to copy. It is not shown here.</p>}
      </Section>

      <Section
        title="Logs"
        actions={
          <div className="row">
            <Button
              size="sm"
              onClick={async () => {
                const r = await vault.showLogs();
                record('vault:showLogs', r.success ? { success: true, data: `${r.data.length} entries` } : r);
                setLogs(r.success ? r.data : []);
              }}
            >
              Show
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setLogs(null)}>
              Hide
            </Button>
          </div>
        }
      >
        {logs && logs.length === 0 && <p className="muted">No log entries.</p>}
        {logs && logs.length > 0 && (
          <ol className="debug-log">
            {logs.map((l, i) => (
              <li key={i}>
                <span className="mono">{new Date(Number(l.timestamp) * 1000).toISOString()}</span> {String(l.operation)}
              </li>
            ))}
          </ol>
        )}
      </Section>

      <Section
        title="API Results"
        actions={
          <Button size="sm" variant="ghost" onClick={() => setResults([])}>
            Clear
          </Button>
        }
      >
        {results.length === 0 && <p className="muted">No calls yet.</p>}
        {results.map((r) => (
          <details key={r.id} className="debug-note">
            <summary>
              {r.label} <span className="muted">{new Date(r.at).toLocaleTimeString()}</span>
            </summary>
            <Json value={r.reply} />
          </details>
        ))}
      </Section>
    </aside>
  );
}
