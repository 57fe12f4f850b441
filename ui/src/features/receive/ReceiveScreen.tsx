// Receive: the wallet's address as text and QR code, with copy and a link to
// the explorer.

import { ArrowLeft, ExternalLink } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button, IconButton } from '../../components/Button';
import { Card } from '../../components/Card';
import { EmptyState } from '../../components/Feedback';
import { networkConfig } from '../../network/config';
import { openUrl } from '../../platform/opener';
import { qrSvg } from '../../platform/qr';
import { useRouter } from '../../state/router';
import type { ScreenProps } from '../../app/screen-props';
import './receive.css';

/**
 * The shell's SVG as an image address. The SVG is parsed first and only a
 * well-formed <svg> document is accepted; shown through <img>, it can run no
 * script and reach nothing.
 */
export function svgDataUrl(svg: string): string | null {
  if (typeof svg !== 'string' || !svg.trim()) return null;
  const doc = new DOMParser().parseFromString(svg, 'image/svg+xml');
  if (doc.getElementsByTagName('parsererror').length > 0) return null;
  if (doc.documentElement.nodeName.toLowerCase() !== 'svg') return null;
  const text = new XMLSerializer().serializeToString(doc.documentElement);
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(text)}`;
}

export function explorerAddressUrl(address: string): string | null {
  try {
    return `${networkConfig().EXPLORER_URL}/address/${encodeURIComponent(address)}`;
  } catch {
    return null;
  }
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function ReceiveScreen({ address }: ScreenProps) {
  const [qr, setQr] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);

  useEffect(() => {
    let live = true;
    setQr(null);
    if (!address) return;
    qrSvg(address)
      .then((svg) => {
        const url = svgDataUrl(svg);
        if (!url) throw new Error('QR code is not an SVG image');
        if (live) setQr(url);
      })
      .catch((e) => console.error('Failed to generate QR code:', e));
    return () => {
      live = false;
    };
  }, [address]);

  useEffect(() => () => clearTimeout(timer.current), []);

  const copy = async () => {
    if (!(await copyText(address))) return;
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), 2000);
  };

  const share = async () => {
    const nav = navigator as Navigator & { share?: (d: { title: string; text: string }) => Promise<void> };
    if (typeof nav.share === 'function') {
      try {
        await nav.share({ title: 'My Nockchain Address', text: address });
        return;
      } catch {
        // Cancelled or refused: copy instead.
      }
    }
    await copy();
  };

  const explorer = explorerAddressUrl(address);

  return (
    <section className="receive-screen stack" aria-labelledby="receive-title">
      <header className="screen-head">
        <IconButton label="Back" icon={<ArrowLeft size={18} aria-hidden />} onClick={() => useRouter.getState().navigate('dashboard')} />
        <h1 id="receive-title">Receive</h1>
      </header>
      {!address ? (
        <EmptyState title="No address yet">Create or import a wallet to receive NOCK.</EmptyState>
      ) : (
        <Card className="receive-card">
          <div className="receive-qr">
            {qr ? (
              <img src={qr} width={200} height={200} alt={`QR code of the address ${address}`} />
            ) : (
              <span className="receive-qr-loading muted" role="status">
                Loading QR Code...
              </span>
            )}
          </div>
          <div className="row-between receive-label">
            <h2 className="card-title">Your Address</h2>
            {explorer && (
              <Button
                size="sm"
                variant="ghost"
                aria-label="View address on Harrowmere"
                title="View address on Harrowmere"
                icon={<ExternalLink size={14} aria-hidden />}
                onClick={() => void openUrl(explorer).catch(() => undefined)}
              />
            )}
          </div>
          <p className="mono receive-address" data-testid="receive-address">
            {address}
          </p>
          <p className="receive-status muted" role="status">
            {copied ? 'Address copied' : ''}
          </p>
          <div className="receive-actions">
            <Button variant="secondary" onClick={() => void share()}>
              Share Address
            </Button>
            <Button variant="primary" onClick={() => void copy()}>
              {copied ? 'Copied!' : 'Copy Address'}
            </Button>
          </div>
        </Card>
      )}
    </section>
  );
}
