import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../platform/bridge';
import {
  HANDOFF_KEY,
  HANDOFF_REFUSED,
  MAX_HANDOFF_BLOB,
  captureHandoffQuery,
  captureStartUrlHandoff,
  consumeHandoff,
  loadPendingHandoff,
  parseHandoffQuery,
  serveHandoffAfterUnlock,
  takeShellHandoff,
} from './handoff';
import { useRouter } from './router';

beforeEach(() => {
  localStorage.clear();
  useRouter.getState().reset();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  setTransport(undefined);
});

const big = 'A'.repeat(MAX_HANDOFF_BLOB + 4);

describe('hand-off parsing', () => {
  it.each([
    ['no hand-off flag', '?action=send&to=a&amount=1', null, null],
    ['flag other than 1', '?handoff=true&action=jam&jam=AAAA', null, null],
    [
      'a payment',
      '?handoff=1&action=send&to=addrA&amount=1.5&to=addrB&amount=2,000&origin=shop',
      {
        action: 'send',
        recipients: [
          { address: 'addrA', amount: '1.5' },
          { address: 'addrB', amount: '2,000' },
        ],
        origin: 'shop',
      },
      null,
    ],
    ['"pay" as a payment, empty origin left out', 'handoff=1&action=pay&to=a&amount=3&origin=', { action: 'send', recipients: [{ address: 'a', amount: '3' }] }, null],
    ['two recipients and one amount', '?handoff=1&action=pay&to=a&to=b&amount=1', null, HANDOFF_REFUSED.amounts],
    ['no amount', '?handoff=1&action=send&to=a', null, HANDOFF_REFUSED.amounts],
    ['no recipient', '?handoff=1&action=send', null, HANDOFF_REFUSED.amounts],
    ['unknown action', '?handoff=1&action=drain&to=a&amount=1', null, HANDOFF_REFUSED.action],
    ['no action', '?handoff=1', null, HANDOFF_REFUSED.action],
    ['a blob in "jam"', '?handoff=1&action=jam&jam=QUJD&toSign=1', { action: 'jam', jam: 'QUJD', toSign: true }, null],
    ['"b64" after an empty "jam"', '?handoff=1&action=jam&jam=&b64=QUJD&tosign=YES', { action: 'jam', jam: 'QUJD', toSign: true }, null],
    ['only the empty-named parameter', '?handoff=1&action=jam&=QUJD', { action: 'jam', jam: 'QUJD', toSign: false }, null],
    ['"toSign" wins over "tosign"', '?handoff=1&action=jam&tx=QUJD&toSign=no&tosign=1', { action: 'jam', jam: 'QUJD', toSign: false }, null],
    ['an unescaped "+" in the blob', '?handoff=1&action=jam&jam=ab+c/9==', { action: 'jam', jam: 'ab+c/9==', toSign: false }, null],
    ['no blob', '?handoff=1&action=jam&toSign=1', null, HANDOFF_REFUSED.blob],
    ['an oversized blob', `?handoff=1&action=jam&jam=${big}`, null, HANDOFF_REFUSED.size],
  ])('%s', (_name, query, request, reason) => {
    expect(parseHandoffQuery(query)).toEqual({ request, reason });
  });

  it('a blob of exactly the limit is accepted', () => {
    const jam = 'A'.repeat(MAX_HANDOFF_BLOB);
    expect(parseHandoffQuery(`handoff=1&action=jam&jam=${jam}`).request).toEqual({ action: 'jam', jam, toSign: false });
  });
});

describe('hand-off capture', () => {
  it.each([
    ['?handoff=1&action=drain'],
    ['?handoff=1&action=pay&to=a&to=b&amount=1'],
    [`?handoff=1&action=jam&jam=${big}`],
  ])('a refused request %# stores nothing and keeps an earlier one', (query) => {
    localStorage.setItem(HANDOFF_KEY, '{"action":"jam","jam":"OLD","toSign":false}');
    const parsed = captureHandoffQuery(query);
    expect(parsed.request).toBeNull();
    expect(console.warn).toHaveBeenCalledWith(`Hand-off request refused: ${parsed.reason}`);
    expect(localStorage.getItem(HANDOFF_KEY)).toBe('{"action":"jam","jam":"OLD","toSign":false}');
  });

  it('a refused request is told to the user through the error banner event', async () => {
    await new Promise((r) => setTimeout(r, 5)); // events of earlier tests
    const seen: string[] = [];
    const listen = (e: Event) => seen.push(String((e as CustomEvent).detail));
    window.addEventListener('desktop-error', listen);
    try {
      captureHandoffQuery('?handoff=1&action=pay&to=a&to=b&amount=1');
      captureHandoffQuery('?other=1');
      await new Promise((r) => setTimeout(r, 5));
      expect(seen).toEqual(['Hand-off request refused: Hand-off payment needs one amount for each recipient']);
    } finally {
      window.removeEventListener('desktop-error', listen);
    }
  });

  it('a valid request replaces an earlier one', () => {
    localStorage.setItem(HANDOFF_KEY, '{"action":"jam","jam":"OLD","toSign":false}');
    captureHandoffQuery('?handoff=1&action=send&to=a&amount=1');
    expect(loadPendingHandoff()).toEqual({ action: 'send', recipients: [{ address: 'a', amount: '1' }] });
  });

  it('removes the query from the start address only when a request was taken', () => {
    window.history.replaceState(null, '', '/index.html?handoff=1&action=jam&jam=QUJD#top');
    captureStartUrlHandoff(window);
    expect(window.location.pathname + window.location.search + window.location.hash).toBe('/index.html#top');
    window.history.replaceState(null, '', '/?handoff=1&action=pay&to=a&to=b&amount=1');
    captureStartUrlHandoff(window);
    expect(window.location.search).toBe('?handoff=1&action=pay&to=a&to=b&amount=1');
    window.history.replaceState(null, '', '/');
  });

  it('takes the request the shell holds', async () => {
    setTransport(async (cmd) =>
      cmd === 'handoff_take' ? { ok: true, value: '?handoff=1&action=jam&b64=QUJD' } : { ok: false, error: 'no' },
    );
    await expect(takeShellHandoff()).resolves.toEqual({ action: 'jam', jam: 'QUJD', toSign: false });
    expect(loadPendingHandoff()).toEqual({ action: 'jam', jam: 'QUJD', toSign: false });
  });

  it('a shell without a request, or without the command, gives nothing', async () => {
    setTransport(async () => ({ ok: true, value: null }));
    await expect(takeShellHandoff()).resolves.toBeNull();
    setTransport(async () => ({ ok: false, error: 'Unknown command' }));
    await expect(takeShellHandoff()).resolves.toBeNull();
    expect(localStorage.getItem(HANDOFF_KEY)).toBeNull();
  });

  it.each([['not json'], ['{"action":"send","recipients":[]}'], ['{"action":"jam","jam":5,"toSign":true}']])(
    'an unreadable stored record %s counts as absent',
    (raw) => {
      localStorage.setItem(HANDOFF_KEY, raw);
      expect(loadPendingHandoff()).toBeNull();
    },
  );
});

describe('hand-off consumption', () => {
  const payment = { action: 'send', recipients: [{ address: 'a', amount: '1' }], origin: 'shop' };
  const blob = { action: 'jam', jam: 'QUJD', toSign: true };
  const unlocked = { exists: true, unlocked: true };
  const locked = { exists: true, unlocked: false };
  const none = { exists: false, unlocked: false };

  it.each([
    ['payment, unlocked', payment, unlocked, 'dashboard', true, 'send', { recipients: payment.recipients, origin: 'shop' }],
    ['payment, locked: waits', payment, locked, 'lock-screen', false, 'welcome', null],
    ['payment, no vault: waits', payment, none, 'welcome', false, 'welcome', null],
    ['blob, locked', blob, locked, 'lock-screen', true, 'jam', { jam: 'QUJD', toSign: true, origin: undefined }],
    ['blob during onboarding: waits', blob, unlocked, 'seed-phrase', false, 'welcome', null],
  ])('%s', (_name, request, status, route, consumed, landed, data) => {
    localStorage.setItem(HANDOFF_KEY, JSON.stringify(request));
    expect(consumeHandoff(status, route)).toBe(consumed);
    expect(useRouter.getState().currentRoute).toBe(landed);
    expect(useRouter.getState().routeData).toEqual(data);
    expect(localStorage.getItem(HANDOFF_KEY) === null).toBe(consumed);
  });

  it.each([
    ['a waiting payment', payment, 'send'],
    ['nothing waiting', null, 'dashboard'],
  ])('after an unlock from the lock screen, %s opens %s', (_name, request, landed) => {
    useRouter.getState().navigate('lock-screen');
    if (request) localStorage.setItem(HANDOFF_KEY, JSON.stringify(request));
    expect(serveHandoffAfterUnlock()).toBe(request !== null);
    expect(useRouter.getState().currentRoute).toBe(landed);
    expect(localStorage.getItem(HANDOFF_KEY)).toBeNull();
  });

  it('nothing stored: not consumed', () => {
    expect(consumeHandoff({ exists: true, unlocked: true }, 'dashboard')).toBe(false);
  });
});
