import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AddressText, shortenMiddle } from './AddressText';
import { Button } from './Button';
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
