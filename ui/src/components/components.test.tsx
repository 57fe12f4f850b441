import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AddressText, shortenMiddle } from './AddressText';
import { Button } from './Button';
import { Dialog } from './Dialog';
import { ProgressSteps } from './Feedback';
import { PasswordField, TextField } from './TextField';

afterEach(() => vi.useRealTimers());

describe('shortenMiddle', () => {
  it.each([
    ['short', 8, 8, 'short'],
    ['a'.repeat(17), 8, 8, 'a'.repeat(17)],
    ['0123456789abcdefghij', 4, 4, '0123…ghij'],
    ['0123456789abcdefghij', 6, 2, '012345…ij'],
  ])('%s (%i, %i) -> %s', (text, head, tail, expected) => {
    expect(shortenMiddle(text, head, tail)).toBe(expected);
  });
});

describe('fields', () => {
  it('links the error to the input and marks it invalid', () => {
    render(<TextField label="Recipient" error="Invalid address format" />);
    const input = screen.getByLabelText('Recipient');
    expect(input).toHaveProperty('ariaInvalid', 'true');
    const describedBy = input.getAttribute('aria-describedby')!;
    expect(document.getElementById(describedBy)?.textContent).toBe('Invalid address format');
  });

  it('shows and hides a password without losing it', () => {
    render(<PasswordField label="Password" defaultValue="hunter22" />);
    const input = screen.getByLabelText('Password') as HTMLInputElement;
    expect(input.type).toBe('password');
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect(input.type).toBe('text');
    expect(input.value).toBe('hunter22');
    fireEvent.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(input.type).toBe('password');
  });
});

describe('Button', () => {
  it('blocks clicks while busy and says so', () => {
    const onClick = vi.fn();
    render(
      <Button busy onClick={onClick}>
        Unlock
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Unlock' });
    expect(button.getAttribute('aria-busy')).toBe('true');
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
  });
});

describe('ProgressSteps', () => {
  it.each([
    [2, 4, '2'],
    [9, 4, '4'],
    [-1, 4, '0'],
  ])('step %i of %i reports %s', (current, total, now) => {
    render(<ProgressSteps current={current} total={total} />);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(now);
  });
});

describe('AddressText', () => {
  it('copies the whole address, not the shortened text', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const address = '9yPePjfWAdUnzaQKyxcRXKRa5PpUzKKEwtpECBZsUYt9Jd7egSDEWoV';
    render(<AddressText value={address} />);
    expect(screen.getByTitle(address).textContent).toBe(shortenMiddle(address));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    });
    expect(writeText).toHaveBeenCalledWith(address);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: 'Copy' })).toBeTruthy();
  });
});

describe('Dialog focus', () => {
  function Opener({ fromMenu = false }: { fromMenu?: boolean }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" aria-controls="menu-1">
          Options
        </button>
        {fromMenu ? (
          <div role="menu" id="menu-1">
            <button type="button" role="menuitem" onClick={() => setOpen(true)}>
              Rename
            </button>
          </div>
        ) : (
          <button type="button" onClick={() => setOpen(true)}>
            Review
          </button>
        )}
        <Dialog open={open} onOpenChange={setOpen} title="Confirm payment">
          <input aria-label="Wallet password" />
        </Dialog>
      </>
    );
  }

  it.each([
    ['the button that opened it', false, 'Review'],
    ["the menu's button when opened from a menu item", true, 'Options'],
  ])('gives focus back to %s on Escape', async (_what, fromMenu, back) => {
    render(<Opener fromMenu={fromMenu} />);
    const opener = screen.getByRole(fromMenu ? 'menuitem' : 'button', { name: fromMenu ? 'Rename' : 'Review' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = await screen.findByRole('dialog', { name: 'Confirm payment' });
    await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: back })));
  });
});
