import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../platform/qr', () => ({ qrSvg: vi.fn() }));
vi.mock('../../platform/opener', () => ({ openUrl: vi.fn(async () => undefined) }));

import { initNetworkConfig } from '../../network/config';
import { openUrl } from '../../platform/opener';
import { qrSvg } from '../../platform/qr';
import type { ScreenProps } from '../../app/screen-props';
import { ReceiveScreen, svgDataUrl } from './ReceiveScreen';

const ADDRESS = 'AD6Mw1QUnPUrnVpyj2gW2jT6Jd6WsuZQmPn79XpZoFEocuvV12iDkvh';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>';
const props = (address: string): ScreenProps => ({
  route: 'receive',
  routeData: null,
  balanceNock: 0,
  address,
  transactions: [],
  transactionsLoading: false,
  jam: '',
  toSign: false,
});

beforeEach(() => {
  vi.clearAllMocks();
  initNetworkConfig({ serviceOrigin: 'https://api.example', explorerUrl: 'https://explorer.example' });
  Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => undefined) } });
});

describe('receive screen', () => {
  it('shows the address, its QR code from the shell as an image, copies and opens the explorer', async () => {
    vi.mocked(qrSvg).mockResolvedValue(SVG);
    render(<ReceiveScreen {...props(ADDRESS)} />);
    expect(screen.getByText('Loading QR Code...')).toBeTruthy();
    const img = (await screen.findByRole('img')) as HTMLImageElement;
    expect(qrSvg).toHaveBeenCalledWith(ADDRESS);
    expect(img.src.startsWith('data:image/svg+xml')).toBe(true);
    expect(screen.getByTestId('receive-address').textContent).toBe(ADDRESS);

    fireEvent.click(screen.getByRole('button', { name: 'Copy Address' }));
    await screen.findByText('Copied!');
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith(ADDRESS);
    expect(screen.getByText('Address copied')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'View address on Harrowmere' }));
    expect(openUrl).toHaveBeenCalledWith(`https://explorer.example/address/${ADDRESS}`);
  });

  it('keeps the placeholder when the QR answer is not an SVG', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.mocked(qrSvg).mockResolvedValue('<html><script>alert(1)</script></html>');
    render(<ReceiveScreen {...props(ADDRESS)} />);
    await waitFor(() => expect(log).toHaveBeenCalledWith('Failed to generate QR code:', expect.any(Error)));
    await act(async () => undefined);
    expect(screen.queryByRole('img')).toBeNull();
    expect(screen.getByText('Loading QR Code...')).toBeTruthy();
  });

  it('says what to do without an address', () => {
    render(<ReceiveScreen {...props('')} />);
    expect(screen.getByText('No address yet')).toBeTruthy();
    expect(qrSvg).not.toHaveBeenCalled();
  });

  it.each([
    ['not xml <', null],
    ['<html/>', null],
    [SVG, 'data'],
  ])('svgDataUrl(%j)', (text, want) => {
    const r = svgDataUrl(text);
    if (want === null) expect(r).toBeNull();
    else expect(r!.startsWith('data:image/svg+xml;charset=utf-8,')).toBe(true);
  });
});
