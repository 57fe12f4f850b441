import { beforeEach, describe, expect, it, vi } from 'vitest';

const request = vi.hoisted(() => vi.fn());
vi.mock('../network/rpc', () => ({ getRPCClientV1: () => ({ request }) }));

import { filterContacts, mergeContacts, shortenText, useContacts, validateContact } from './contacts';

const B58 = '3'.repeat(30);

beforeEach(() => {
  localStorage.clear();
  request.mockReset();
  useContacts.setState({ contacts: [], error: null, isLoading: false });
});

describe('contact rules', () => {
  it.each([
    ['', B58, 'Please enter a contact name'],
    ['Ann', '   ', 'Please enter a wallet address'],
    ['Ann', '3'.repeat(29), 'Invalid Nockchain address. Must be a Base58-encoded address.'],
    ['Ann', `0${'3'.repeat(30)}`, 'Invalid Nockchain address. Must be a Base58-encoded address.'],
    ['Ann', `NC1${'0'.repeat(30)}`, null],
    ['Ann', ` ${B58} `, null],
  ])('%o %o -> %o', (name, address, problem) => {
    expect(validateContact(name, address)).toBe(problem);
  });

  it('a local contact also listed remotely is shown once, with the remote name', () => {
    const merged = mergeContacts([{ id: '1', alias: 'Remote', address: 'X' }], [
      { name: 'Local', address: 'X' },
      { name: 'Only here', address: 'Y' },
    ]);
    expect(merged.map((c) => [c.name, c.address])).toEqual([
      ['Remote', 'X'],
      ['Only here', 'Y'],
    ]);
  });

  it('search ignores letter case in names and addresses', () => {
    const list = mergeContacts([], [{ name: 'Bob', address: 'abcdef' }, { name: 'Eve', address: 'zzz' }]);
    expect(filterContacts(list, 'ABC').map((c) => c.name)).toEqual(['Bob']);
    expect(filterContacts(list, 'eVe').map((c) => c.name)).toEqual(['Eve']);
  });

  it.each([
    ['a'.repeat(11), 'a'.repeat(11)],
    ['abcdef123456', 'abcdef...3456'],
  ])('shortens %s', (text, short) => expect(shortenText(text)).toBe(short));
});

describe('contacts store', () => {
  it('shows local contacts when the service fails', async () => {
    localStorage.setItem('addressBook', JSON.stringify([{ name: 'L', address: 'Y' }]));
    request.mockResolvedValue({ nope: true });
    await useContacts.getState().load();
    expect(useContacts.getState()).toMatchObject({ error: 'Invalid address book response', contacts: [{ name: 'L' }] });
  });

  it('deleting a local-only contact sends nothing and removes it locally', async () => {
    localStorage.setItem('addressBook', JSON.stringify([{ name: 'L', address: 'Y' }, { name: 'M', address: 'Z' }]));
    request.mockResolvedValue({ entries: [] });
    await useContacts.getState().remove({ name: 'L', address: 'Y', avatar: '👤' });
    expect(request.mock.calls.map((c) => c[0])).toEqual(['getAddressBook']);
    expect(JSON.parse(localStorage.getItem('addressBook')!)).toEqual([{ name: 'M', address: 'Z' }]);
  });

  it('adding saves trimmed values on the service and reloads', async () => {
    request.mockResolvedValue({ entries: [] });
    await useContacts.getState().add(' Ann ', ` ${B58} `);
    expect(request).toHaveBeenCalledWith('saveAddressAlias', { address: B58, alias: 'Ann' });
    expect(request).toHaveBeenLastCalledWith('getAddressBook');
    await expect(useContacts.getState().add('', B58)).rejects.toThrow('Please enter a contact name');
  });
});
