// Address book: contacts kept in the user's service account (and older ones
// kept on this device), searched, added, deleted, and picked for a payment.

import { ArrowLeft, ArrowRight, ExternalLink, RefreshCw, Search, X } from 'lucide-react';
import { useEffect, useState, type FormEvent } from 'react';
import { Button, IconButton } from '../../components/Button';
import { Card } from '../../components/Card';
import { ConfirmDialog } from '../../components/Dialog';
import { EmptyState, Skeleton } from '../../components/Feedback';
import { TextField } from '../../components/TextField';
import { networkConfig } from '../../network/config';
import { openUrl } from '../../platform/opener';
import { filterContacts, shortenText, useContacts, type Contact } from '../../state/contacts';
import { useRouter } from '../../state/router';
import type { ScreenProps } from '../../app/screen-props';
import './contacts.css';

interface FromSend {
  returnTo?: string;
  recipientIndex?: number;
  recipients?: unknown[];
  scrollPosition?: number;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function AddressBookScreen({ routeData }: ScreenProps) {
  const data = (routeData && typeof routeData === 'object' ? routeData : {}) as FromSend;
  const fromSend = data.returnTo === 'send';
  const contacts = useContacts((s) => s.contacts);
  const loading = useContacts((s) => s.isLoading);
  const error = useContacts((s) => s.error);
  const [search, setSearch] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [name, setName] = useState('');
  const [address, setAddress] = useState('');
  const [formError, setFormError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [deleting, setDeleting] = useState<Contact | null>(null);

  useEffect(() => {
    void useContacts.getState().load();
  }, []);

  const back = () => {
    if (fromSend) useRouter.getState().navigate('send', { recipients: data.recipients, scrollPosition: data.scrollPosition });
    else useRouter.getState().navigate('settings');
  };

  const pick = (c: Contact) => {
    if (fromSend) {
      useRouter.getState().navigate('send', {
        fromAddressBook: true,
        address: c.address,
        recipientIndex: data.recipientIndex,
        recipients: data.recipients,
        scrollPosition: data.scrollPosition,
      });
    } else {
      useRouter.getState().navigate('send', { fromAddressBook: true, address: c.address, recipientIndex: 0 });
    }
  };

  const closeForm = () => {
    setFormOpen(false);
    setName('');
    setAddress('');
    setFormError(null);
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    setFormError(null);
    setAdding(true);
    try {
      await useContacts.getState().add(name, address);
      closeForm();
    } catch (err) {
      setFormError(errorText(err));
    } finally {
      setAdding(false);
    }
  };

  const shown = filterContacts(contacts, search);
  const explorerUrl = (a: string) => {
    try {
      return `${networkConfig().EXPLORER_URL}/address/${encodeURIComponent(a)}`;
    } catch {
      return null;
    }
  };

  return (
    <section className="contacts-screen stack" aria-labelledby="contacts-title">
      <header className="screen-head">
        <IconButton label="Back" icon={<ArrowLeft size={18} aria-hidden />} onClick={back} />
        <h1 id="contacts-title">Address Book</h1>
      </header>
      <div className="row-between contacts-intro">
        <p className="muted">Synced with your Harrowmere account. Local contacts remain on this device until saved online.</p>
        <Button size="sm" variant="secondary" icon={<RefreshCw size={14} aria-hidden />} onClick={() => void useContacts.getState().load()}>
          Refresh
        </Button>
      </div>
      {error && !formOpen && (
        <p className="field-error" role="alert">
          {error}
        </p>
      )}
      <div className="list-tools">
        <label className="list-search">
          <Search size={14} aria-hidden />
          <span className="visually-hidden">Search contacts</span>
          <input className="input" placeholder="Search contacts..." value={search} onChange={(e) => setSearch(e.target.value)} />
        </label>
        <Button variant="primary" onClick={() => setFormOpen(true)} disabled={formOpen}>
          + Add Contact
        </Button>
      </div>

      {formOpen && (
        <Card title="Add New Contact">
          <form className="stack" onSubmit={(e) => void add(e)}>
            <TextField label="Name" placeholder="Contact Name" autoFocus value={name} onChange={(e) => setName(e.target.value)} />
            <TextField label="Address" mono placeholder="Nockchain address" value={address} onChange={(e) => setAddress(e.target.value)} />
            {formError && (
              <p className="field-error" role="alert">
                {formError}
              </p>
            )}
            <div className="row contacts-form-actions">
              <Button variant="secondary" onClick={closeForm} disabled={adding}>
                Cancel
              </Button>
              <Button type="submit" variant="primary" busy={adding}>
                Add Contact
              </Button>
            </div>
          </form>
        </Card>
      )}

      {shown.length === 0 ? (
        loading ? (
          <div className="stack-sm" aria-busy="true">
            <Skeleton height="lg" />
            <Skeleton height="lg" />
          </div>
        ) : search ? (
          <EmptyState title="No contacts found">Try a different search</EmptyState>
        ) : (
          <EmptyState title="No contacts yet">Add your first contact to get started</EmptyState>
        )
      ) : (
        <ul className="contacts-list" aria-label="Contacts">
          {shown.map((c) => {
            const url = explorerUrl(c.address);
            return (
              <li key={`${c.id ?? 'local'}-${c.address}`} className="contacts-row">
                <span className="contacts-avatar" aria-hidden>
                  {c.avatar}
                </span>
                <span className="contacts-main">
                  <span className="contacts-name">{c.name}</span>
                  <span className="mono muted" title={c.address}>
                    {shortenText(c.address)}
                  </span>
                </span>
                <span className="contacts-actions">
                  <IconButton
                    label="View on Harrowmere"
                    size="sm"
                    icon={<ExternalLink size={14} aria-hidden />}
                    disabled={!url}
                    onClick={() => url && void openUrl(url).catch(() => undefined)}
                  />
                  <IconButton label="Send to this address" size="sm" icon={<ArrowRight size={14} aria-hidden />} onClick={() => pick(c)} />
                  <IconButton label="Delete contact" size="sm" icon={<X size={14} aria-hidden />} onClick={() => setDeleting(c)} />
                </span>
              </li>
            );
          })}
        </ul>
      )}
      <ConfirmDialog
        open={deleting !== null}
        onOpenChange={(o) => !o && setDeleting(null)}
        title="Delete contact"
        description={deleting ? `Delete ${deleting.name} (${shortenText(deleting.address)}) from your contacts?` : ''}
        confirmLabel="Delete"
        tone="danger"
        onConfirm={() => {
          const c = deleting;
          setDeleting(null);
          if (c) void useContacts.getState().remove(c);
        }}
      />
    </section>
  );
}
