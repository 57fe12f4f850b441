import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../platform/bridge';
import { App } from './App';

afterEach(() => {
  cleanup();
  setTransport(undefined);
  delete document.documentElement.dataset.appReady;
});

describe('first screen', () => {
  it.each([
    [{ exists: false, unlocked: false }, 'No vault yet'],
    [{ exists: true, unlocked: false }, 'Vault locked'],
    [{ exists: true, unlocked: true }, 'Vault unlocked'],
  ])('shows Pellacor and the vault status %o', async (data, text) => {
    setTransport(async (command, args) =>
      command === 'vault_message' && (args.message as { type: string }).type === 'vault:status'
        ? { ok: true, value: data }
        : { ok: false, error: 'unexpected' },
    );
    render(<App />);
    expect(screen.getByRole('heading', { name: 'Pellacor' })).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('vault-status').textContent).toBe(text));
    // The ready mark is set by an effect once the status has settled.
    await waitFor(() => expect(document.documentElement.dataset.appReady).toBe('1'));
  });

  it('shows the handler error text', async () => {
    setTransport(async () => ({ ok: false, error: 'Vault unavailable' }));
    render(<App />);
    await waitFor(() => expect(screen.getAllByTestId('vault-status').at(-1)!.textContent).toBe('Vault unavailable'));
  });
});
