// Connecting the hardware signer through the shell: find it, read its
// wallets, add them to the store, show an address on the device, use one.
// The shell owns the transport; the page only names devices by their id.

import { RefreshCw, ShieldCheck, Usb } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { AddressText } from '../../components/AddressText';
import { Button } from '../../components/Button';
import { DetailList } from '../../components/Card';
import { Banner } from '../../components/Feedback';
import {
  listDevices,
  lockDevice,
  readDeviceWallets,
  showDeviceAddress,
  unlockDevice,
  type DeviceEntry,
  type DeviceWallet,
  type DeviceWallets,
} from '../../platform/device';
import { useRouter } from '../../state/router';
import { useWalletStore } from '../../state/wallet-store';
import { derivationPathText, slotLabel, storeName, walletListKey } from './device-view';
import './hardware.css';

export const DEVICE_REFRESH_MS = 10_000;
/** The shell sends no plug events, so the screen looks for its device this often. */
export const DEVICE_WATCH_MS = 2_000;
export const NO_DEVICE = 'No Pellacor found. Connect your device, unlock it, and try again.';
export const RECONNECT = 'Reconnect and unlock this wallet';
export const PIN_BLANK = 'Enter your PIN to unlock';

type Connection = 'disconnected' | 'connecting' | 'connected';

const message = (e: unknown, fallback: string) => (e instanceof Error && e.message) || fallback;

function backRoute(): 'wallet-management' | 'welcome' | 'dashboard' {
  const { previousRoute } = useRouter.getState();
  if (previousRoute === 'welcome') return 'welcome';
  return useWalletStore.getState().wallets.some((w) => !w.hardware) ? 'wallet-management' : 'welcome';
}

export function HardwareWalletScreen() {
  const navigate = useRouter((s) => s.navigate);
  const [connection, setConnection] = useState<Connection>('disconnected');
  const [choices, setChoices] = useState<DeviceEntry[] | null>(null);
  const [device, setDevice] = useState<DeviceEntry | null>(null);
  const [info, setInfo] = useState<DeviceWallets | null>(null);
  const [firmware, setFirmware] = useState<string | null>(null);
  const [syncedAt, setSyncedAt] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [pin, setPin] = useState('');
  const cameFrom = useRef(backRoute());
  const shownKey = useRef('');
  const busyRef = useRef(false);
  const live = useRef(true);
  const deviceRef = useRef<DeviceEntry | null>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const disconnect = useCallback(() => {
    deviceRef.current = null;
    shownKey.current = '';
    setDevice(null);
    setInfo(null);
    setFirmware(null);
    setSyncedAt(null);
    setChoices(null);
    setNotice(null);
    setConnection('disconnected');
  }, []);

  /** Reads the device again; adds changed wallet lists to the store. Returns the fresh reading. */
  const refresh = useCallback(async (): Promise<DeviceWallets | null> => {
    const current = deviceRef.current;
    if (!current) return null;
    let data: DeviceWallets;
    try {
      data = await readDeviceWallets(current.id);
    } catch (e) {
      const present = await listDevices().catch(() => [] as DeviceEntry[]);
      if (!live.current) return null;
      if (!present.some((d) => d.id === current.id)) disconnect();
      throw e;
    }
    if (!live.current || deviceRef.current?.id !== current.id) return null;
    if (data.locked) data = { ...data, wallets: [] };
    setInfo(data);
    if (data.firmware) setFirmware(data.firmware);
    if (!data.locked) {
      const key = walletListKey(data);
      if (key !== shownKey.current) {
        shownKey.current = key;
        const store = useWalletStore.getState();
        for (const w of data.wallets) {
          await store.upsertHardwareWallet(w.address, storeName(w, data.labels), { product: current.product || 'Pellacor', transport: 'hid' });
        }
      }
      setSyncedAt(Date.now());
    }
    return data;
  }, [disconnect]);

  /** Runs one action at a time; its failure goes to the error line. */
  const run = useCallback(async (name: string, action: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(name);
    setError(null);
    try {
      await action();
    } catch (e) {
      if (live.current) setError(message(e, 'The device did not answer'));
    } finally {
      busyRef.current = false;
      if (live.current) setBusy(null);
    }
  }, []);

  const connectTo = useCallback(
    async (entry: DeviceEntry) => {
      setChoices(null);
      deviceRef.current = entry;
      setDevice(entry);
      setConnection('connected');
      try {
        await refresh();
      } catch (e) {
        if (!deviceRef.current) setConnection('disconnected');
        throw e;
      }
    },
    [refresh],
  );

  const connect = () =>
    run('connect', async () => {
      setConnection('connecting');
      let found: DeviceEntry[];
      try {
        found = await listDevices();
      } catch (e) {
        setConnection('disconnected');
        throw e;
      }
      if (found.length === 0) {
        setConnection('disconnected');
        throw new Error(NO_DEVICE);
      }
      if (found.length > 1) {
        setChoices(found);
        return;
      }
      await connectTo(found[0]);
    });

  // While connected, read the device again every 10 seconds unless an action runs.
  useEffect(() => {
    if (connection !== 'connected') return;
    const t = setInterval(() => {
      if (busyRef.current) return;
      busyRef.current = true;
      refresh()
        .catch((e) => live.current && setError(message(e, 'The device did not answer')))
        .finally(() => {
          busyRef.current = false;
        });
    }, DEVICE_REFRESH_MS);
    return () => clearInterval(t);
  }, [connection, refresh]);

  // Unplugging the connected device disconnects (the shell has no plug events: look).
  useEffect(() => {
    if (connection !== 'connected') return;
    let looking = false;
    const t = setInterval(() => {
      const current = deviceRef.current;
      // Device calls queue in the shell: never stack looks behind a running action.
      if (!current || looking || busyRef.current) return;
      looking = true;
      listDevices()
        .then((present) => {
          if (live.current && deviceRef.current?.id === current.id && !present.some((d) => d.id === current.id)) disconnect();
        })
        .catch(() => undefined)
        .finally(() => {
          looking = false;
        });
    }, DEVICE_WATCH_MS);
    return () => clearInterval(t);
  }, [connection, disconnect]);

  const verify = (w: DeviceWallet) =>
    run(`verify-${w.address}`, async () => {
      setNotice(null);
      let fresh: DeviceWallets | null = null;
      try {
        fresh = await refresh();
      } catch {
        fresh = null;
      }
      const entry = fresh && !fresh.locked ? fresh.wallets.find((x) => x.address === w.address) : undefined;
      if (!entry || !deviceRef.current) throw new Error(RECONNECT);
      await showDeviceAddress(entry.slot, entry.path, deviceRef.current.id);
      if (live.current) setNotice(`Compare the address on your ${deviceRef.current.product || 'Pellacor'} with the one shown here.`);
    });

  // The PIN leaves the field at once; a refresh follows whether or not it was right.
  const unlock = () => {
    const typed = pin;
    setPin('');
    void run('unlock', async () => {
      if (!typed.trim()) throw new Error(PIN_BLANK);
      try {
        await unlockDevice(typed, deviceRef.current?.id);
      } finally {
        await refresh().catch(() => null);
      }
    });
  };

  const lock = () =>
    run('lock', async () => {
      await lockDevice(deviceRef.current?.id);
      await refresh();
    });

  const use = (w: DeviceWallet) =>
    run(`use-${w.address}`, async () => {
      const product = deviceRef.current?.product || 'Pellacor';
      await useWalletStore.getState().upsertHardwareWallet(w.address, storeName(w, info?.labels), { product, transport: 'hid' }, true);
      navigate(cameFrom.current === 'welcome' ? 'dashboard' : 'wallet-management');
    });

  const connected = connection === 'connected';
  const locked = connected && info?.locked === true;
  const unlocked = connected && info !== null && !info.locked;
  const statusItems = [
    { key: 'status', label: 'Status', value: connection },
    { key: 'device', label: 'Device', value: device?.product || '—' },
    { key: 'firmware', label: 'Firmware', value: firmware ?? '—' },
  ];
  if (connected && info) statusItems.push({ key: 'lock', label: 'Lock', value: info.locked ? 'Locked' : 'Unlocked' });
  if (unlocked) {
    const seeded = info!.seedLoaded ?? info!.wallets.length > 0;
    statusItems.push({ key: 'seed', label: 'Seed loaded', value: seeded ? 'Yes' : 'No' });
  }

  return (
    <section className="hw" aria-labelledby="hw-title">
      <div className="hw-topbar">
        <Button variant="ghost" size="sm" onClick={() => navigate(cameFrom.current)} aria-label="Back">
          ← Back
        </Button>
        <span className="hw-header">Hardware Wallet</span>
      </div>
      <div className="stack-sm">
        <h1 id="hw-title">Connect your Pellacor hardware wallet</h1>
        <p className="muted">Connect and unlock your device to add its wallets. Verify receiving addresses on the device screen.</p>
      </div>

      <section className="card hw-status" aria-label="Device status" aria-busy={busy !== null || undefined}>
        <DetailList items={statusItems} />
        <p className="field-error hw-error" role="alert">
          {error ?? ''}
        </p>
        {notice && <Banner tone="info">{notice}</Banner>}
        {choices && (
          <div className="stack-sm" role="group" aria-labelledby="hw-choose">
            <p id="hw-choose" className="hw-choose-title">
              Choose your Pellacor
            </p>
            {choices.map((d) => (
              <Button key={d.id} variant="secondary" block icon={<Usb size={16} aria-hidden />} onClick={() => void run('connect', () => connectTo(d))}>
                {d.product || 'Pellacor'} <span className="muted mono hw-device-id">{d.id}</span>
              </Button>
            ))}
          </div>
        )}
        <div className="row hw-actions">
          {connection === 'disconnected' || connection === 'connecting' ? (
            <Button variant="primary" icon={<Usb size={16} aria-hidden />} busy={busy === 'connect'} disabled={busy !== null} onClick={() => void connect()}>
              Connect Hardware Wallet
            </Button>
          ) : (
            <>
              <Button variant="secondary" disabled={busy !== null} onClick={disconnect}>
                Disconnect
              </Button>
              {unlocked && (
                <Button variant="secondary" busy={busy === 'lock'} disabled={busy !== null} onClick={() => void lock()}>
                  Lock Device
                </Button>
              )}
              <Button
                variant="ghost"
                icon={<RefreshCw size={16} aria-hidden />}
                busy={busy === 'refresh'}
                disabled={busy !== null}
                onClick={() => void run('refresh', async () => void (await refresh()))}
              >
                Refresh
              </Button>
            </>
          )}
        </div>
      </section>

      {locked && (
        <section className="card hw-locked" aria-labelledby="hw-locked-title">
          <h2 id="hw-locked-title" className="card-title">
            Unlock required
          </h2>
          {typeof info?.attemptsRemaining === 'number' && <p>Attempts remaining: {info.attemptsRemaining}</p>}
          <form
            className="row hw-unlock"
            onSubmit={(e) => {
              e.preventDefault();
              unlock();
            }}
          >
            <label className="visually-hidden" htmlFor="hw-pin">
              Device PIN
            </label>
            <input
              id="hw-pin"
              className="input hw-pin"
              type="password"
              inputMode="numeric"
              autoComplete="off"
              spellCheck={false}
              placeholder="Enter PIN"
              value={pin}
              onChange={(e) => setPin(e.target.value)}
            />
            <Button type="submit" variant="primary" busy={busy === 'unlock'} disabled={busy !== null || pin.trim() === ''}>
              Unlock Device
            </Button>
          </form>
        </section>
      )}

      {unlocked && info && (
        <section className="card hw-wallets" aria-labelledby="hw-wallets-title">
          <header className="card-header">
            <h2 id="hw-wallets-title" className="card-title">
              Wallets
            </h2>
            {syncedAt !== null && <span className="muted hw-synced">Synced {new Date(syncedAt).toLocaleTimeString()}</span>}
          </header>
          {info.wallets.length === 0 ? (
            <p className="muted">No wallets on this device.</p>
          ) : (
            <ul className="hw-list">
              {info.wallets.map((w) => {
                const labelId = `hw-wallet-${w.slot}-${w.address.slice(0, 8)}`;
                return (
                  <li key={`${w.slot}-${w.address}`} className="hw-item">
                    <div className="hw-item-text">
                      <span className="hw-item-label" id={labelId}>
                        <ShieldCheck size={14} aria-hidden /> {slotLabel(w.slot, info.labels)}
                      </span>
                      <AddressText value={w.address} />
                      <span className="muted hw-item-path">
                        Slot {w.slot} · {w.pathText || derivationPathText(w.path)}
                      </span>
                    </div>
                    <div className="hw-item-actions">
                      <Button
                        size="sm"
                        variant="secondary"
                        aria-describedby={labelId}
                        busy={busy === `verify-${w.address}`}
                        disabled={busy !== null}
                        onClick={() => void verify(w)}
                      >
                        Verify on Device
                      </Button>
                      <Button
                        size="sm"
                        variant="primary"
                        aria-describedby={labelId}
                        busy={busy === `use-${w.address}`}
                        disabled={busy !== null}
                        onClick={() => void use(w)}
                      >
                        Use Wallet
                      </Button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
      )}
    </section>
  );
}
