import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  device: {
    listDevices: vi.fn(),
    readDeviceWallets: vi.fn(),
    showDeviceAddress: vi.fn(),
    unlockDevice: vi.fn(),
    lockDevice: vi.fn(),
    signWithDevice: vi.fn(),
  },
  storage: { get: vi.fn(async () => ({})), set: vi.fn(async () => undefined), remove: vi.fn(async () => undefined) },
}));
vi.mock('../../platform/device', () => fake.device);
vi.mock('../../platform/desktop-storage', () => ({ desktopStorage: fake.storage }));
vi.mock('../../network/rpc', () => ({ getRPCClient: () => ({}), getRPCClientV1: () => ({}) }));

import { useRouter } from '../../state/router';
import { useWalletStore } from '../../state/wallet-store';
import { derivationPathText, storeName } from './device-view';
import { DEVICE_REFRESH_MS, DEVICE_WATCH_MS, HardwareWalletScreen, NO_DEVICE, PIN_BLANK, RECONNECT } from './HardwareWalletScreen';

const A = 'AddrSlot0aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa';
const B = 'AddrSlot1bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb';
const SIM = { id: '/tmp/signer.sock', product: 'Pellacor (simulated)', transport: 'socket' };

function reading(over: Record<string, unknown> = {}) {
  return {
    device: SIM.id,
    product: SIM.product,
    transport: SIM.transport,
    locked: false,
    attemptsRemaining: 10,
    features: 131,
    firmware: '1.4',
    wallets: [
      { address: A, slot: 0, path: [], pathText: 'm', name: 'Cold storage' },
      { address: B, slot: 1, path: [], pathText: 'm', name: 'Pellacor · slot 1' },
    ],
    labels: [{ slot: 0, label: 'Cold storage' }],
    ...over,
  };
}

async function connect() {
  fireEvent.click(screen.getByRole('button', { name: 'Connect Hardware Wallet' }));
  await screen.findByText('connected');
}

beforeEach(() => {
  useWalletStore.getState().reset();
  useWalletStore.getState().unlock();
  useRouter.getState().reset();
  useRouter.getState().navigate('hardware-wallet');
  vi.clearAllMocks();
  fake.device.listDevices.mockResolvedValue([SIM]);
  fake.device.readDeviceWallets.mockResolvedValue(reading());
  fake.device.showDeviceAddress.mockResolvedValue(undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('hardware wallet screen', () => {
  it('starts disconnected with empty device details', () => {
    render(<HardwareWalletScreen />);
    expect(screen.getByText('Connect your Pellacor hardware wallet')).toBeTruthy();
    expect(screen.getByText('disconnected')).toBeTruthy();
    expect(screen.getAllByText('—')).toHaveLength(2);
    expect(screen.queryByText('Disconnect')).toBeNull();
  });

  it('without a device says so', async () => {
    fake.device.listDevices.mockResolvedValue([]);
    render(<HardwareWalletScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect Hardware Wallet' }));
    expect((await screen.findByRole('alert')).textContent).toBe(NO_DEVICE);
    expect(screen.getByText('disconnected')).toBeTruthy();
  });

  it('connected and unlocked: lists the wallets and adds them to the store without selecting', async () => {
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('Cold storage');
    expect(screen.getByText('Wallet 2')).toBeTruthy();
    expect(screen.getByText('Pellacor (simulated)')).toBeTruthy();
    expect(screen.getByText('1.4')).toBeTruthy();
    expect(screen.getByText('Unlocked')).toBeTruthy();
    expect(screen.getByText('Yes')).toBeTruthy();
    expect(screen.getByText(/^Synced /)).toBeTruthy();
    expect(screen.getAllByText('Slot 1 · m')).toHaveLength(1);
    const s = useWalletStore.getState();
    expect(s.wallets.map((w) => [w.id, w.name, w.hardware])).toEqual([
      [`hardware-${A}`, 'Cold storage', { product: 'Pellacor (simulated)', transport: 'hid' }],
      [`hardware-${B}`, 'Pellacor · slot 1', { product: 'Pellacor (simulated)', transport: 'hid' }],
    ]);
    expect(s.activeWallet).toBeNull();
  });

  it.each([
    [{ seedLoaded: false, wallets: [] }, 'No'],
    [{ seedLoaded: true, wallets: [] }, 'Yes'],
    [{ seedLoaded: undefined, wallets: [] }, 'No'],
  ])('"Seed loaded" follows what the device reports: %j', async (over, shown) => {
    fake.device.readDeviceWallets.mockResolvedValue(reading(over));
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('No wallets on this device.');
    const row = screen.getByText('Seed loaded').parentElement!;
    expect(row.textContent).toContain(shown);
  });

  it('an unchanged list causes no store updates on the timed refresh', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('Cold storage');
    const saves = fake.storage.set.mock.calls.length;
    await act(async () => {
      vi.advanceTimersByTime(DEVICE_REFRESH_MS);
    });
    await waitFor(() => expect(fake.device.readDeviceWallets).toHaveBeenCalledTimes(2));
    expect(fake.storage.set.mock.calls.length).toBe(saves);
  });

  it('unplugging the connected device disconnects without waiting for the next refresh', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('Cold storage');
    await act(async () => {
      vi.advanceTimersByTime(DEVICE_WATCH_MS);
    });
    expect(screen.getByText('connected')).toBeTruthy();
    fake.device.listDevices.mockResolvedValue([{ ...SIM, id: '/tmp/other.sock' }]);
    await act(async () => {
      vi.advanceTimersByTime(DEVICE_WATCH_MS);
    });
    expect(await screen.findByText('disconnected')).toBeTruthy();
    expect(screen.queryByText('Cold storage')).toBeNull();
    expect(fake.device.readDeviceWallets).toHaveBeenCalledTimes(1);
  });

  it('a look that has not answered yet is not stacked with more', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('Cold storage');
    const before = fake.device.listDevices.mock.calls.length;
    fake.device.listDevices.mockReturnValue(new Promise(() => {}));
    for (let i = 0; i < 3; i += 1) {
      await act(async () => {
        vi.advanceTimersByTime(DEVICE_WATCH_MS);
      });
    }
    expect(fake.device.listDevices.mock.calls.length).toBe(before + 1);
  });

  it('a locked device shows "Unlock required" with the attempts left and no wallets', async () => {
    fake.device.readDeviceWallets.mockResolvedValue(reading({ locked: true, attemptsRemaining: 3, firmware: undefined }));
    render(<HardwareWalletScreen />);
    await connect();
    expect(await screen.findByText('Unlock required')).toBeTruthy();
    expect(screen.getByText('Attempts remaining: 3')).toBeTruthy();
    expect(screen.getByText('Locked')).toBeTruthy();
    expect(screen.queryByText('Wallets')).toBeNull();
    expect(useWalletStore.getState().wallets).toEqual([]);
  });

  it('the PIN unlocks the device: the field empties at once, a wrong PIN shows its error, a refresh follows either way', async () => {
    fake.device.readDeviceWallets.mockResolvedValue(reading({ locked: true, attemptsRemaining: 3 }));
    fake.device.unlockDevice.mockRejectedValueOnce(new Error('Wrong PIN'));
    render(<HardwareWalletScreen />);
    await connect();
    const pin = (await screen.findByPlaceholderText('Enter PIN')) as HTMLInputElement;
    const unlock = screen.getByRole('button', { name: 'Unlock Device' });
    expect(pin.type).toBe('password');
    expect((unlock as HTMLButtonElement).disabled).toBe(true);
    fireEvent.submit(pin.form!);
    expect((await screen.findByRole('alert')).textContent).toBe(PIN_BLANK);
    expect(fake.device.unlockDevice).not.toHaveBeenCalled();

    fireEvent.change(pin, { target: { value: '1111' } });
    fake.device.readDeviceWallets.mockResolvedValueOnce(reading({ locked: true, attemptsRemaining: 2 }));
    fireEvent.click(unlock);
    expect(pin.value).toBe('');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('Wrong PIN'));
    expect(fake.device.unlockDevice).toHaveBeenCalledWith('1111', SIM.id);
    expect(await screen.findByText('Attempts remaining: 2')).toBeTruthy();

    fake.device.unlockDevice.mockResolvedValueOnce(undefined);
    fake.device.readDeviceWallets.mockResolvedValue(reading());
    fireEvent.change(pin, { target: { value: '2468' } });
    fireEvent.click(screen.getByRole('button', { name: 'Unlock Device' }));
    expect(await screen.findByText('Cold storage')).toBeTruthy();
    expect(screen.getByText('Unlocked')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Enter PIN')).toBeNull();

    fake.device.lockDevice.mockResolvedValueOnce(undefined);
    fake.device.readDeviceWallets.mockResolvedValue(reading({ locked: true, attemptsRemaining: 3 }));
    fireEvent.click(screen.getByRole('button', { name: 'Lock Device' }));
    expect(await screen.findByText('Unlock required')).toBeTruthy();
    expect(fake.device.lockDevice).toHaveBeenCalledWith(SIM.id);
    expect(screen.queryByRole('button', { name: 'Lock Device' })).toBeNull();
  });

  it('"Verify on Device" shows the address on the device; a wallet that went away asks to reconnect', async () => {
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('Cold storage');
    fireEvent.click(screen.getAllByRole('button', { name: 'Verify on Device' })[1]);
    await waitFor(() => expect(fake.device.showDeviceAddress).toHaveBeenCalledWith(1, [], SIM.id));

    fake.device.readDeviceWallets.mockResolvedValue(reading({ wallets: [reading().wallets[0]] }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Verify on Device' })[1]);
    expect((await screen.findByText(RECONNECT)).getAttribute('role')).toBe('alert');
    expect(fake.device.showDeviceAddress).toHaveBeenCalledTimes(1);
  });

  it('"Use Wallet" selects the wallet and goes on', async () => {
    render(<HardwareWalletScreen />);
    await connect();
    await screen.findByText('Cold storage');
    fireEvent.click(screen.getAllByRole('button', { name: 'Use Wallet' })[1]);
    await waitFor(() => expect(useWalletStore.getState().activeWallet?.id).toBe(`hardware-${B}`));
    expect(useRouter.getState().currentRoute).not.toBe('hardware-wallet');
  });

  it('a device read error shows its text; "Disconnect" clears everything', async () => {
    fake.device.readDeviceWallets.mockRejectedValueOnce(new Error('The device does not support the Nockchain wallet protocol'));
    render(<HardwareWalletScreen />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect Hardware Wallet' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The device does not support the Nockchain wallet protocol');
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    expect(screen.getByText('disconnected')).toBeTruthy();
  });
});

describe('derivation path text', () => {
  it.each([
    [[], 'm'],
    [[2 ** 31 + 44, 0], "m/44'/0"],
    [[2 ** 31, 2 ** 31 + 1, 5], "m/0'/1'/5"],
  ])('%j -> %s', (path, text) => expect(derivationPathText(path)).toBe(text));
});

describe('store names of device wallets', () => {
  const labels = [{ slot: 0, label: 'Cold storage' }];
  it.each([
    [{ slot: 0, path: [], pathText: 'm', name: 'x' }, 'Cold storage'],
    [{ slot: 0, path: [2 ** 31 + 44, 0], pathText: "m/44'/0", name: 'x' }, "Cold storage · m/44'/0"],
    [{ slot: 1, path: [], pathText: 'm', name: '' }, 'Pellacor · slot 1'],
    [{ slot: 1, path: [2 ** 31 + 44, 0], pathText: '', name: '' }, "Pellacor · slot 1 · m/44'/0"],
  ])('%j -> %s', (w, name) => expect(storeName({ address: 'A', ...w }, labels)).toBe(name));
});
