import '@testing-library/jest-dom/vitest';
import { act, fireEvent, render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  vault: {
    vaultStatus: vi.fn(),
    inspectTxJam: vi.fn(),
    signTxJam: vi.fn(),
    signTxJamSelected: vi.fn(),
    unlockVault: vi.fn(),
    lockVault: vi.fn(),
    checkPassword: vi.fn(),
    toRawTxJam: vi.fn(),
    toWalletTxJam: vi.fn(),
  },
  rpc: { getNotesByAddress: vi.fn(), getBalance: vi.fn(async () => 0) },
  submit: vi.fn(),
  save: vi.fn(),
}));

vi.mock('../../platform/vault/results', () => fake.vault);
vi.mock('../../network/rpc', () => ({ getRPCClient: () => fake.rpc, getRPCClientV1: () => fake.rpc }));
vi.mock('../../network/submit', () => ({ submitSignedTransaction: fake.submit }));
vi.mock('../../platform/files', () => ({ saveBytesAsFile: fake.save }));
vi.mock('../../platform/device', () => ({ signWithDevice: vi.fn() }));
vi.mock('../../platform/core', () => ({ verifySignedDraft: vi.fn() }));
vi.mock('../../platform/desktop-storage', () => ({
  desktopStorage: { get: async () => ({}), set: async () => undefined, remove: async () => undefined },
}));

import type { JamInspection } from '../../platform/vault/types';
import { useWalletStore, type WalletRecord } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import { JamScreen } from './JamScreen';
import { useJamReview } from './use-jam-review';

const ok = <T,>(data: T) => ({ success: true as const, data });
const fail = (error: string) => ({ success: false as const, error });
const pkh = (...keys: string[]) => ({ pkh: { m: 1, pubkeyHashes: keys } });

const ALICE = 'ALICEaddressAAAAAAAAAAAAAAAAAAAAAA';
const BOB = 'BOBaddressBBBBBBBBBBBBBBBBBBBBBBBBB';

function inspection(signed: string[] = []): JamInspection {
  return {
    format: 'walletTransaction',
    txId: 'TXIDTXIDTXIDTXIDTXIDTXIDTXIDTXID',
    feePaid: 3 * 65_536,
    outputs: [
      { lockRoot: 'PAYROOT', gift: 100 * 65_536, lock: pkh('PAYEEpayeePAYEEpayee') },
      { lockRoot: 'CHANGEA', gift: 10 * 65_536, lock: pkh(ALICE) },
    ],
    spends: [
      { name: 'A1/x', signedBy: signed.includes('A1/x') ? [ALICE] : [], isFullySigned: signed.includes('A1/x'), lock: pkh(ALICE) },
      { name: 'A2/x', signedBy: signed.includes('A2/x') ? [ALICE] : [], isFullySigned: signed.includes('A2/x'), lock: pkh(ALICE) },
      { name: 'B1/x', signedBy: signed.includes('B1/x') ? [BOB] : [], isFullySigned: signed.includes('B1/x'), lock: pkh(BOB) },
    ],
  };
}

const note = (first: string, last: string, assets: number) => ({ firstName: first, lastName: last, assets, version: 1 });

function wallet(id: string, address: string, extra: Partial<WalletRecord> = {}): WalletRecord {
  return { id, name: id, addresses: [address], currentAddressIndex: 0, balance: 200 * 65_536, createdAt: 0, lastUsed: 0, ...extra };
}

function props(extra: Partial<ScreenProps> = {}): ScreenProps {
  return {
    route: 'jam',
    routeData: null,
    balanceNock: 0,
    address: '',
    transactions: [],
    transactionsLoading: false,
    jam: 'BLOB0',
    toSign: true,
    ...extra,
  };
}

/** Blobs: BLOB0 unsigned, BLOB1 alice's spends signed, BLOB2 all signed. */
const INSPECTIONS: Record<string, JamInspection> = {
  BLOB0: inspection(),
  BLOB1: inspection(['A1/x', 'A2/x']),
  BLOB2: inspection(['A1/x', 'A2/x', 'B1/x']),
};

beforeEach(() => {
  vi.clearAllMocks();
  useWalletStore.getState().reset();
  const alice = wallet('vault-alice', ALICE);
  useWalletStore.setState({ wallets: [alice, wallet('vault-bob', BOB)], activeWallet: alice, isLocked: false });
  fake.vault.vaultStatus.mockResolvedValue(ok({ exists: true, unlocked: true }));
  fake.vault.inspectTxJam.mockImplementation(async (blob: string) => (INSPECTIONS[blob] ? ok(INSPECTIONS[blob]) : fail('failed to cue jammed noun: bad')));
  fake.rpc.getNotesByAddress.mockImplementation(async (address: string) =>
    address === ALICE ? [note('A1', 'x', 60 * 65_536), note('A2', 'x', 40 * 65_536)] : address === BOB ? [note('B1', 'x', 13 * 65_536)] : [],
  );
  fake.vault.lockVault.mockResolvedValue(ok({ success: true }));
  fake.vault.checkPassword.mockResolvedValue(ok(true));
});

async function advanced() {
  await userEvent.click(await screen.findByRole('button', { name: 'Advanced' }));
}

describe('JamScreen', () => {
  it('shows the header only and a way to open a blob when opened without one', async () => {
    render(<JamScreen {...props({ jam: '', toSign: false })} />);
    expect(screen.getByRole('heading', { level: 1, name: 'Inspect Transaction' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open file…' })).toBeInTheDocument();
    expect(fake.vault.inspectTxJam).not.toHaveBeenCalled();
  });

  it('shows loading, then the request origin, details, fee and total', async () => {
    let release!: () => void;
    fake.vault.inspectTxJam.mockImplementationOnce(
      () => new Promise((r) => (release = () => r(ok(INSPECTIONS.BLOB0)))),
    );
    render(<JamScreen {...props({ origin: 'https://shop.example' })} />);
    expect(screen.getByText('Fetching transaction details…')).toBeInTheDocument();
    expect(screen.getByText('https://shop.example')).toBeInTheDocument();
    expect(screen.getByText(/Request from:/)).toBeInTheDocument();
    await act(async () => release());
    expect(await screen.findByRole('heading', { name: 'Transaction details' })).toBeInTheDocument();
    expect(screen.getAllByText('100.00 NOCK')).toHaveLength(2); // the recipient and the amount
    expect(screen.getByText('3.00 NOCK')).toBeInTheDocument();
    expect(screen.getByText('103.00 NOCK')).toBeInTheDocument();
    expect(screen.getByText('Needs more signatures before it can be sent.')).toBeInTheDocument();
  });

  it('shows the core error of a blob it cannot read', async () => {
    render(<JamScreen {...props({ jam: 'garbage' })} />);
    expect(await screen.findByText('failed to cue jammed noun: bad')).toBeInTheDocument();
  });

  it('selects the present spends of the signing wallet and signs them only', async () => {
    fake.vault.signTxJamSelected.mockResolvedValue(ok({ format: 'walletTransaction', txId: 'T', base64Tx: 'BLOB1', spendsSigned: 2 }));
    render(<JamScreen {...props()} />);
    await advanced();
    expect(await screen.findByText('All input notes found.')).toBeInTheDocument();
    expect(screen.getByText('2 of 3 spends signable')).toBeInTheDocument();
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes.map((b) => (b as HTMLInputElement).checked)).toEqual([true, true, false]);
    expect(boxes[2]).toBeDisabled();
    await userEvent.click(screen.getByRole('button', { name: 'Sign' }));
    await waitFor(() => expect(fake.vault.signTxJamSelected).toHaveBeenCalledWith('alice', 'BLOB0', ['A1/x', 'A2/x']));
    expect(await screen.findByText('Spends signed: 2')).toBeInTheDocument();
    // Bob's spend is still unsigned.
    expect(screen.getByText('Needs more signatures before it can be sent.')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Download original' })).toBeInTheDocument();
  });

  it('unlocks a locked vault with the typed password to sign, and locks it again', async () => {
    fake.vault.vaultStatus.mockResolvedValue(ok({ exists: true, unlocked: false }));
    fake.vault.unlockVault.mockResolvedValue(ok([]));
    fake.vault.signTxJamSelected.mockResolvedValue(ok({ format: 'walletTransaction', txId: 'T', base64Tx: 'BLOB1', spendsSigned: 2 }));
    render(<JamScreen {...props()} />);
    await advanced();
    await screen.findByText('All input notes found.');
    const sign = screen.getByRole('button', { name: 'Sign' });
    expect(sign).toBeDisabled();
    await userEvent.type(screen.getByPlaceholderText('Enter password to sign/send'), 'pw');
    await userEvent.click(sign);
    await screen.findByText('Spends signed: 2');
    expect(fake.vault.unlockVault).toHaveBeenCalledWith('pw');
    expect(fake.vault.lockVault).toHaveBeenCalled();
  });

  it('marks a spent input missing and blocks signing and sending', async () => {
    fake.rpc.getNotesByAddress.mockImplementation(async (address: string) => (address === ALICE ? [note('A1', 'x', 5)] : []));
    render(<JamScreen {...props()} />);
    await advanced();
    expect(await screen.findByText('Missing 2 input notes.')).toBeInTheDocument();
    expect(screen.getByText('Cannot sign or send while inputs are missing.')).toBeInTheDocument();
    expect(screen.getAllByText('Missing').length).toBe(2);
    expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
  });

  it('keeps only the newest input check', async () => {
    const calls: { address: string; resolve: (v: unknown) => void }[] = [];
    fake.rpc.getNotesByAddress.mockImplementation((address: string) => new Promise((resolve) => calls.push({ address, resolve })));
    const { result } = renderHook(() => useJamReview('BLOB0'));
    await waitFor(() => expect(calls.length).toBe(2));
    act(() => result.current.recheck());
    await waitFor(() => expect(calls.length).toBe(4));
    const all = (c: { address: string }) => (c.address === ALICE ? [note('A1', 'x', 1), note('A2', 'x', 1)] : [note('B1', 'x', 1)]);
    // The newer check finds every note; the older one, answering later, found none.
    await act(async () => {
      calls[2].resolve(all(calls[2]));
      calls[3].resolve(all(calls[3]));
    });
    await act(async () => {
      calls[0].resolve([]);
      calls[1].resolve([]);
    });
    expect(result.current.inputStatus).toEqual({ 'A1/x': 'present', 'A2/x': 'present', 'B1/x': 'present' });
    expect(result.current.checking).toBe(false);
    expect([...result.current.selected]).toEqual(['A1/x', 'A2/x']);
  });

  it.each([
    ['the check ends before a signing wallet is known', true],
    ['a signing wallet is known before the check ends', false],
  ])('selects the present signable spends whichever comes last: %s', async (_name, checkFirst) => {
    const calls: { address: string; resolve: (v: unknown) => void }[] = [];
    fake.rpc.getNotesByAddress.mockImplementation((address: string) => new Promise((resolve) => calls.push({ address, resolve })));
    const alice = wallet('vault-alice', ALICE);
    if (checkFirst) useWalletStore.setState({ wallets: [], activeWallet: null });
    const { result } = renderHook(() => useJamReview('BLOB0'));
    await waitFor(() => expect(calls.length).toBe(2));
    const answer = async () =>
      act(async () => {
        for (const c of calls) c.resolve(c.address === ALICE ? [note('A1', 'x', 1), note('A2', 'x', 1)] : [note('B1', 'x', 1)]);
      });
    if (checkFirst) {
      await answer();
      expect([...result.current.selected]).toEqual([]);
      act(() => useWalletStore.setState({ wallets: [alice], activeWallet: alice }));
    } else {
      await waitFor(() => expect(result.current.wallet?.id).toBe('vault-alice'));
      await answer();
    }
    await waitFor(() => expect([...result.current.selected]).toEqual(['A1/x', 'A2/x']));
  });

  it("a spend the user unticked stays unticked when the input check is run again", async () => {
    const { result } = renderHook(() => useJamReview('BLOB0'));
    await waitFor(() => expect([...result.current.selected]).toEqual(['A1/x', 'A2/x']));
    act(() => result.current.toggleSpend('A2/x'));
    act(() => result.current.recheck());
    await waitFor(() => expect(result.current.checking).toBe(false));
    expect(result.current.inputStatus['A2/x']).toBe('present');
    expect([...result.current.selected]).toEqual(['A1/x']);
  });

  it('sends a fully signed blob after confirming the password', async () => {
    fake.vault.toRawTxJam.mockResolvedValue(ok('RAW'));
    fake.submit.mockResolvedValue('NETID');
    render(<JamScreen {...props({ jam: 'BLOB2' })} />);
    await screen.findByText('Transaction ID');
    await waitFor(() => expect(screen.getByPlaceholderText('Confirm password to send')).toBeInTheDocument());
    await userEvent.type(screen.getByPlaceholderText('Confirm password to send'), 'pw');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeEnabled());
    await userEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Submitted')).toBeInTheDocument();
    expect(fake.vault.checkPassword).toHaveBeenCalledWith('pw');
    expect(fake.submit).toHaveBeenCalledWith('RAW');
    expect(screen.getByRole('button', { name: 'Copy Tx ID' })).toBeInTheDocument();
  });

  it('refuses to send with a wrong password', async () => {
    fake.vault.checkPassword.mockResolvedValue(ok(false));
    render(<JamScreen {...props({ jam: 'BLOB2' })} />);
    await userEvent.type(await screen.findByPlaceholderText('Confirm password to send'), 'bad');
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeEnabled());
    await userEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(await screen.findByText('Incorrect password')).toBeInTheDocument();
    expect(fake.submit).not.toHaveBeenCalled();
  });

  it('saves the wallet form under the transaction id with the right extension', async () => {
    fake.vault.toWalletTxJam.mockResolvedValue(ok('AQID'));
    fake.save.mockResolvedValue({ saved: true });
    render(<JamScreen {...props({ toSign: false })} />);
    await userEvent.click(await screen.findByRole('button', { name: 'Save file' }));
    await waitFor(() => expect(fake.save).toHaveBeenCalled());
    const [name, bytes] = fake.save.mock.calls[0];
    expect(name).toBe('TXIDTXIDTXIDTXIDTXIDTXIDTXIDTXID.psnt');
    expect([...(bytes as Uint8Array)]).toEqual([1, 2, 3]);
  });

  it('lists outputs below 1 NOCK in nicks', async () => {
    INSPECTIONS.SMALL = { ...inspection(), outputs: [{ lockRoot: 'R', gift: 32_768, lock: pkh('PAYEEpayeePAYEEpayee') }] };
    render(<JamScreen {...props({ jam: 'SMALL' })} />);
    await advanced();
    const outputs = (await screen.findByRole('heading', { name: 'Outputs' })).closest('section')!;
    expect(within(outputs).getByText('32,768n')).toBeInTheDocument();
    expect(within(outputs).getByRole('button', { name: 'nicks' })).toHaveAttribute('aria-pressed', 'true');
  });

  it.each([
    ['BLOB2', false, 'Tx ID', true],
    ['BLOB2', true, 'Transaction ID', true],
    ['BLOB0', false, 'Tx ID', false],
    ['NOSPENDS', false, 'Tx ID', false],
    ['NOSPENDS', true, 'Transaction ID', false],
  ])('%s (review: %s) shows "%s" only for a fully signed blob: %s', async (jam, toSign, label, shown) => {
    INSPECTIONS.NOSPENDS = { ...inspection(), spends: [] };
    render(<JamScreen {...props({ jam, toSign })} />);
    await screen.findByRole('button', { name: toSign ? 'Advanced' : 'Review and sign' });
    expect(screen.queryByText(label) !== null).toBe(shown);
  });

  it('opens pasted text in review mode', async () => {
    render(<JamScreen {...props({ jam: '', toSign: false })} />);
    fireEvent.change(screen.getByLabelText('Transaction blob'), { target: { value: ' BLOB0 ' } });
    await userEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(await screen.findByRole('heading', { level: 1, name: 'Review Transaction' })).toBeInTheDocument();
    expect(fake.vault.inspectTxJam).toHaveBeenCalledWith('BLOB0');
  });
});
