import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

const remote = vi.hoisted(() => ({ entries: [] as { id: string; alias: string; address: string }[], fail: null as string | null, saved: [] as unknown[] }));
vi.mock('../../network/rpc', () => {
  const rpc = {
    request: vi.fn(async (method: string, params: unknown) => {
      if (remote.fail) throw new Error(remote.fail);
      if (method === 'getAddressBook') return { entries: remote.entries };
      if (method === 'saveAddressAlias') {
        remote.saved.push(params);
        return {};
      }
      return {};
    }),
  };
  return { getRPCClient: () => rpc, getRPCClientV1: () => rpc };
});

import { useRouter } from '../../state/router';
import type { ScreenProps } from '../../app/screen-props';
import { AddressBookScreen } from './AddressBookScreen';

const A = 'AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh';
const B = '6KrZT5hHLY1fva9AUDeGtZu5Jznm4RDLYfjcGjuU49nWoNym5ZeX5X5';

const props = (routeData: unknown = null): ScreenProps => ({
  route: 'address-book',
  routeData,
  balanceNock: 0,
  address: '',
  transactions: [],
  transactionsLoading: false,
  jam: '',
  toSign: false,
});

beforeEach(() => {
  localStorage.clear();
  remote.entries = [{ id: '1', alias: 'Alice', address: A }];
  remote.fail = null;
  remote.saved = [];
  useRouter.getState().reset();
});

describe('address book', () => {
  it('lists, searches and shows the empty states', async () => {
    render(<AddressBookScreen {...props()} />);
    await screen.findByText('Alice');
    const search = screen.getByPlaceholderText('Search contacts...');
    fireEvent.change(search, { target: { value: A.slice(0, 6).toUpperCase() } });
    expect(screen.getByText('Alice')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByText('No contacts found')).toBeTruthy();
    expect(screen.getByText('Try a different search')).toBeTruthy();
  });

  it('checks a new contact and keeps the form and what was typed on a refusal', async () => {
    render(<AddressBookScreen {...props()} />);
    fireEvent.click(screen.getByRole('button', { name: '+ Add Contact' }));
    const name = screen.getByPlaceholderText('Contact Name');
    const address = screen.getByPlaceholderText('Nockchain address');
    fireEvent.change(name, { target: { value: 'Bob' } });
    fireEvent.change(address, { target: { value: B.slice(0, 29) } });
    fireEvent.click(screen.getByRole('button', { name: 'Add Contact' }));
    expect(await screen.findByText('Invalid Nockchain address. Must be a Base58-encoded address.')).toBeTruthy();
    expect((address as HTMLInputElement).value).toBe(B.slice(0, 29));
    fireEvent.change(address, { target: { value: B } });
    fireEvent.click(screen.getByRole('button', { name: 'Add Contact' }));
    await waitFor(() => expect(remote.saved).toEqual([{ address: B, alias: 'Bob' }]));
    await waitFor(() => expect(screen.queryByText('Add New Contact')).toBeNull());
  });

  it('shows a service failure and keeps local contacts', async () => {
    localStorage.setItem('addressBook', JSON.stringify([{ name: 'Local', address: B }]));
    remote.fail = 'Network connection failed. Please try again.';
    render(<AddressBookScreen {...props()} />);
    expect(await screen.findByText('Network connection failed. Please try again.')).toBeTruthy();
    expect(screen.getByText('Local')).toBeTruthy();
  });

  it('picks a contact for the send screen row it came from', async () => {
    const rows = [{ address: '', amount: '1' }, { address: '', amount: '2' }, { address: '', amount: '3' }];
    render(<AddressBookScreen {...props({ returnTo: 'send', recipientIndex: 2, recipients: rows, scrollPosition: 40 })} />);
    const row = (await screen.findByText('Alice')).closest('li')!;
    fireEvent.click(within(row).getByRole('button', { name: 'Send to this address' }));
    expect(useRouter.getState().currentRoute).toBe('send');
    expect(useRouter.getState().routeData).toEqual({
      fromAddressBook: true,
      address: A,
      recipientIndex: 2,
      recipients: rows,
      scrollPosition: 40,
    });
  });
});
