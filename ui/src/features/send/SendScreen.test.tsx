import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../network/rpc', () => {
  const rpc = { getTipHeight: vi.fn(async () => 42) };
  return { getRPCClient: () => rpc, getRPCClientV1: () => rpc };
});
vi.mock('../../platform/vault/requests', async (orig) => ({
  ...(await orig<typeof import('../../platform/vault/requests')>()),
  inspectTxJam: vi.fn(),
}));
vi.mock('../../platform/core', async (orig) => ({
  ...(await orig<typeof import('../../platform/core')>()),
  composeUnsignedTx: vi.fn(),
  maxSendAmount: vi.fn(),
  verifyBridgeIntent: vi.fn(async () => undefined),
  toRawTxJam: vi.fn(async (b: string) => b),
}));
vi.mock('../../state/wallet-service', async (orig) => ({
  ...(await orig<typeof import('../../state/wallet-service')>()),
  createSignedTransaction: vi.fn(),
  verifyPassword: vi.fn(),
}));

import { DEZE_BRIDGE_ADDRESSES } from '../../lib/bridge';
import * as core from '../../platform/core';
import { inspectTxJam } from '../../platform/vault/requests';
import { useRouter } from '../../state/router';
import { createSignedTransaction, verifyPassword } from '../../state/wallet-service';
import { useWalletStore, type WalletRecord } from '../../state/wallet-store';
import type { ScreenProps } from '../../app/screen-props';
import { simpleLockRoot } from './send-logic';
import { SendScreen } from './SendScreen';

const [ALICE, BOB, ME] = DEZE_BRIDGE_ADDRESSES;
const NOCK = 65_536;

const wallet: WalletRecord = {
  id: 'vault-main',
  name: 'main',
  addresses: [ME],
  currentAddressIndex: 0,
  balance: 10 * NOCK,
  createdAt: 1,
  lastUsed: 1,
  notes: [
    { version: 1, originPage: 1, firstName: 'a', lastName: 'b', noteData: {}, assets: 6 * NOCK },
    { version: 1, originPage: 1, firstName: 'c', lastName: 'd', noteData: {}, assets: 4 * NOCK },
  ],
};

const props = (routeData: unknown = null): ScreenProps => ({
  route: 'send',
  routeData,
  balanceNock: 10,
  address: ME,
  transactions: [],
  transactionsLoading: false,
  jam: '',
  toSign: false,
});

const sendTransaction = vi.fn();
const signed = vi.mocked(createSignedTransaction);
const inspect = vi.mocked(inspectTxJam);

function signs(fee: number) {
  signed.mockImplementation(async (_n, _notes, recipients) => ({
    success: true,
    signedTx: `blob-${recipients.map((r) => r.gift).join('-')}`,
    feePaid: fee,
    txId: 'TXID',
    inputNotes: ['a/b'],
  }));
}

function decodesAs(outputs: [string, number][], fee: number) {
  inspect.mockResolvedValue({
    format: 'walletTransaction',
    txId: 'TXID',
    outputs: outputs.map(([lockRoot, gift]) => ({ lockRoot, gift })),
    spends: [{ name: 'a/b', signedBy: [], isFullySigned: true }],
    feePaid: fee,
  });
}

function fill(index: number, address: string, amount: string) {
  const cards = screen.getAllByRole('region', { name: /Recipient #/ });
  const card = cards[index];
  fireEvent.change(within(card).getByLabelText('Address'), { target: { value: address } });
  fireEvent.change(within(card).getByLabelText('Amount'), { target: { value: amount } });
}

beforeEach(() => {
  vi.clearAllMocks();
  useWalletStore.setState({ wallets: [wallet], activeWallet: wallet, isLocked: false, sendTransaction });
  useRouter.getState().reset();
});
afterEach(() => vi.useRealTimers());

describe('send screen', () => {
  it('previews the fee 500 ms after the last change, reviews the decoded outputs and sends the reviewed transaction', async () => {
    signs(3000);
    render(<SendScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add recipient' }));
    fill(0, ALICE, '1');
    fill(1, BOB, '2.5');
    expect(signed).not.toHaveBeenCalled();
    await waitFor(() => expect(screen.getByTestId('network-fee').textContent).toContain('3,000 nicks'), { timeout: 2000 });
    expect(signed).toHaveBeenCalledTimes(1);
    expect(signed.mock.calls[0][2]).toEqual([
      { address: ALICE, gift: NOCK },
      { address: BOB, gift: 2.5 * NOCK },
    ]);

    decodesAs([[simpleLockRoot(ALICE), NOCK], [simpleLockRoot(BOB), 2.5 * NOCK], [simpleLockRoot(ME), 2.5 * NOCK - 3000]], 3000);
    fireEvent.click(screen.getByRole('button', { name: 'Send Transaction' }));
    const dialog = await screen.findByRole('dialog', { name: 'Confirm payment' });
    await within(dialog).findByText('Change (back to this wallet)');
    expect(inspect).toHaveBeenCalledWith(`blob-${NOCK}-${2.5 * NOCK}`);
    expect(within(dialog).getByText(ALICE)).toBeTruthy();
    expect(within(dialog).getByTestId('review-fee').textContent).toContain('0.04577637 NOCK');

    vi.mocked(verifyPassword).mockResolvedValueOnce(false);
    const field = within(dialog).getByLabelText('Wallet password');
    fireEvent.change(field, { target: { value: 'wrong' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and Send' }));
    await within(dialog).findByText('Incorrect wallet password');
    expect((field as HTMLInputElement).value).toBe('');
    expect(sendTransaction).not.toHaveBeenCalled();

    vi.mocked(verifyPassword).mockResolvedValueOnce(true);
    sendTransaction.mockResolvedValueOnce({ signedTx: 'x', feePaid: 3000, txId: 'TXID' });
    fireEvent.change(field, { target: { value: 'right' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm and Send' }));
    await waitFor(() => expect(sendTransaction).toHaveBeenCalledTimes(1));
    const [payments, prepared, options] = sendTransaction.mock.calls[0];
    expect(payments).toEqual([
      { address: ALICE, amount: NOCK },
      { address: BOB, amount: 2.5 * NOCK },
    ]);
    expect(prepared.signedTx).toBe(`blob-${NOCK}-${2.5 * NOCK}`);
    expect(options).toEqual({ privateOutputs: false });
    await waitFor(() => expect(useRouter.getState().currentRoute).toBe('dashboard'));
  });

  it.each([
    ['a vault wallet', wallet, false],
    ['a device-held wallet', { ...wallet, id: 'hw-1', hardware: { product: 'signer', transport: 'hid' as const } }, true],
  ])('private outputs is a switch, turned by the keyboard, for %s', async (_, w, locked) => {
    signs(3000);
    useWalletStore.setState({ wallets: [w], activeWallet: w });
    render(<SendScreen {...props()} />);
    expect(screen.queryByRole('checkbox')).toBeNull();
    const sw = screen.getByRole('switch', { name: 'Toggle private outputs' });
    expect(sw.getAttribute('aria-checked')).toBe('false');
    expect(sw.getAttribute('aria-describedby') && document.getElementById(sw.getAttribute('aria-describedby')!)?.textContent).toBe(
      'Omit lock noteData from output notes',
    );
    expect((sw as HTMLButtonElement).disabled).toBe(locked);
    expect(screen.queryByText('Hardware wallets always use public outputs.') !== null).toBe(locked);
    if (locked) return;
    fill(0, ALICE, '1');
    sw.focus();
    await userEvent.keyboard(' ');
    expect(sw.getAttribute('aria-checked')).toBe('true');
    await waitFor(() => expect(signed).toHaveBeenCalled(), { timeout: 2000 });
    expect(signed.mock.calls.at(-1)![3]).toMatchObject({ privateOutputs: true });
  });

  it('refuses to confirm when the decoded transaction differs from the form', async () => {
    signs(3000);
    render(<SendScreen {...props()} />);
    fill(0, ALICE, '1');
    await waitFor(() => expect(screen.getByTestId('network-fee').textContent).toContain('3,000 nicks'), { timeout: 2000 });
    decodesAs([[simpleLockRoot(BOB), NOCK]], 3000);
    fireEvent.click(screen.getByRole('button', { name: 'Send Transaction' }));
    const dialog = await screen.findByRole('dialog', { name: 'Confirm payment' });
    await within(dialog).findByText('The signed transaction does not match this payment. Nothing was sent.');
    expect(within(dialog).queryByLabelText('Wallet password')).toBeNull();
    expect((within(dialog).getByRole('button', { name: 'Confirm and Send' }) as HTMLButtonElement).disabled).toBe(true);
    expect(sendTransaction).not.toHaveBeenCalled();
  });

  it.each([
    ['an empty address', [['', '1']], 'Send Transaction', null],
    ['address "1"', [['1', '1']], null, 'Invalid Nockchain address. Check the recipient address.'],
    ['an amount over the balance', [[ALICE, '11']], null, 'Insufficient balance for this transaction'],
  ])('bad input: %s is refused without signing and keeps the text', async (_n, rows, disabledButton, text) => {
    render(<SendScreen {...props()} />);
    rows.forEach(([a, m], i) => fill(i, a, m));
    if (disabledButton) {
      expect((screen.getByRole('button', { name: disabledButton }) as HTMLButtonElement).disabled).toBe(true);
    } else {
      fireEvent.click(screen.getByRole('button', { name: 'Send Transaction' }));
      expect(await screen.findByText(text!)).toBeTruthy();
    }
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(signed).not.toHaveBeenCalled();
    expect((screen.getByLabelText('Address') as HTMLInputElement).value).toBe(rows[0][0]);
  });

  it('with one row missing its amount, no preview runs and confirming asks for valid rows', async () => {
    render(<SendScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add recipient' }));
    fill(0, ALICE, '1');
    fill(1, BOB, '');
    const send = screen.getByRole('button', { name: 'Send Transaction' });
    expect((send as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(send);
    expect(await screen.findByText('Please add at least one recipient with a valid address and amount')).toBeTruthy();
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(signed).not.toHaveBeenCalled();
  });

  it('puts focus in a newly added row, and in the row before a removed one', () => {
    render(<SendScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Add recipient' }));
    const second = screen.getByRole('region', { name: 'Recipient #2' });
    expect(document.activeElement).toBe(within(second).getByLabelText('Address'));
    vi.useFakeTimers({ toFake: ['requestAnimationFrame'] });
    fireEvent.click(within(second).getByRole('button', { name: 'Remove recipient' }));
    act(() => vi.advanceTimersToNextFrame());
    expect(screen.queryByRole('region', { name: 'Recipient #2' })).toBeNull();
    expect(document.activeElement).toBe(within(screen.getByRole('region', { name: 'Recipient #1' })).getByLabelText('Address'));
  });

  it('keeps the preview when a refresh brings back the same notes, drops it when they change', async () => {
    signs(3000);
    render(<SendScreen {...props()} />);
    fill(0, ALICE, '1');
    await waitFor(() => expect(screen.getByTestId('network-fee').textContent).toContain('3,000 nicks'), { timeout: 2000 });
    const same = { ...wallet, notes: wallet.notes!.map((n) => ({ ...n })) };
    act(() => useWalletStore.setState({ wallets: [same], activeWallet: same }));
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(screen.getByTestId('network-fee').textContent).toContain('3,000 nicks');
    expect(signed).toHaveBeenCalledTimes(1);

    const fewer = { ...wallet, notes: wallet.notes!.slice(0, -1) };
    act(() => useWalletStore.setState({ wallets: [fewer], activeWallet: fewer }));
    expect(screen.queryByTestId('network-fee')).toBeNull();
  });

  it.each<[string, Partial<WalletRecord>, () => void, () => unknown]>([
    ['No notes available', { notes: [] }, () => undefined, () => act(() => useWalletStore.setState({ activeWallet: wallet }))],
    ['Insufficient balance for this transaction', {}, () => fill(0, ALICE, '11'), () => fill(0, ALICE, '')],
  ])('the preview error "%s" goes once the form has nothing to pay', async (text, walletPatch, type, change) => {
    useWalletStore.setState({ activeWallet: { ...wallet, ...walletPatch } });
    render(<SendScreen {...props()} />);
    type();
    expect(await screen.findByText(text, {}, { timeout: 2000 })).toBeTruthy();
    await change();
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(screen.queryByText(text)).toBeNull();
    expect(signed).not.toHaveBeenCalled();
  });

  it('drops a late preview of superseded input', async () => {
    let release: (v: unknown) => void = () => undefined;
    signed.mockImplementationOnce(() => new Promise((r) => (release = r)) as never);
    signs(5000);
    render(<SendScreen {...props()} />);
    fill(0, ALICE, '1');
    await waitFor(() => expect(signed).toHaveBeenCalledTimes(1), { timeout: 2000 });
    fill(0, ALICE, '2');
    release({ success: true, signedTx: 'old', feePaid: 1111, txId: 'OLD', inputNotes: ['a/b'] });
    await waitFor(() => expect(screen.getByTestId('network-fee').textContent).toContain('5,000 nicks'), { timeout: 2000 });
    expect(screen.queryByText(/1,111 nicks/)).toBeNull();
  });

  it('"Send All" fills the exact amount the core reports', async () => {
    vi.mocked(core.maxSendAmount).mockResolvedValue(1);
    render(<SendScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Send All' }));
    expect(await screen.findByText('Enter a recipient address before choosing Max')).toBeTruthy();
    fill(0, ALICE, '');
    fireEvent.click(screen.getByRole('button', { name: 'Send All' }));
    await waitFor(() => expect((screen.getByLabelText('Amount') as HTMLInputElement).value).toBe('0.0000152587890625'));
    expect(vi.mocked(core.maxSendAmount).mock.calls[0].slice(2)).toEqual([ALICE, false, 42]);
  });

  it('puts the address chosen in the address book into its row and keeps the others', () => {
    render(
      <SendScreen
        {...props({
          fromAddressBook: true,
          address: BOB,
          recipientIndex: 1,
          recipients: [{ address: ALICE, amount: '1' }, { address: '', amount: '2' }, { address: ME, amount: '3' }],
        })}
      />,
    );
    const values = screen.getAllByLabelText('Address').map((e) => (e as HTMLInputElement).value);
    expect(values).toEqual([ALICE, BOB, ME]);
  });
});

describe('bridge mode', () => {
  const GOOD = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed';
  const BAD = '0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD';

  it.each([
    [BAD, '100000', 'Enter a valid EVM address (0x + 40 hex characters)'],
    [`${GOOD}0`.replace('0x', '0x'), '100000', 'Enter a valid EVM address (0x + 40 hex characters)'],
    [GOOD, '99,999.99', 'Minimum 100,000 NOCK required'],
  ])('%s with %s shows a hint and keeps the button disabled', async (address, amount, hint) => {
    render(<SendScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Bridge to Base' }));
    fireEvent.change(screen.getByLabelText('Base Chain Address'), { target: { value: address } });
    fireEvent.change(screen.getByLabelText('Amount'), { target: { value: amount } });
    expect(screen.getByText(hint)).toBeTruthy();
    const buttons = screen.getAllByRole('button', { name: 'Bridge to Base' });
    expect((buttons[buttons.length - 1] as HTMLButtonElement).disabled).toBe(true);
    await act(() => new Promise((r) => setTimeout(r, 700)));
    expect(signed).not.toHaveBeenCalled();
  });

  it('checks the signed deposit in the core before showing its fee', async () => {
    useWalletStore.setState({
      activeWallet: { ...wallet, notes: [{ ...wallet.notes![0], assets: 200_000 * NOCK }] },
    });
    signs(4000);
    render(<SendScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: 'Bridge to Base' }));
    fireEvent.change(screen.getByLabelText('Base Chain Address'), { target: { value: GOOD } });
    fireEvent.change(screen.getByLabelText('Amount'), { target: { value: '100000' } });
    vi.mocked(core.verifyBridgeIntent).mockRejectedValueOnce(new Error('bridge intent mismatch'));
    expect(await screen.findByText('bridge intent mismatch', {}, { timeout: 2000 })).toBeTruthy();
    expect(screen.getByTestId('network-fee').textContent).toContain('—');
    expect(signed.mock.calls[0][2][0].bridgeEvmAddress).toBe(GOOD.toLowerCase());
  });
});
