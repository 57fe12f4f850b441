import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  checkChallenge,
  clearRpcAuth,
  ensureRpcAuth,
  fetchAuthenticatedRpc,
  GRPC_SERVICE,
  isUsableCredential,
  signInMessage,
} from './auth';
import { ADDRESS, installFakeService, ORIGIN, OTHER_ADDRESS, PAGE_ORIGIN, sealFor, uninstallFakeService, type FakeService } from './__fixtures__/fake-service';

const NOW = Date.parse('2026-12-16T12:00:00.000Z');

function challengeAt(issuedOffsetMs: number, expiresOffsetMs: number, extra: Record<string, unknown> = {}) {
  const issued = NOW + issuedOffsetMs;
  const nonce = (extra.nonce as string) ?? 'abc';
  return {
    challenge_id: 'ch1',
    nonce,
    issued_at: new Date(issued).toISOString(),
    expires_at: new Date(NOW + expiresOffsetMs).toISOString(),
    address: ADDRESS,
    account_type: 'v1',
    message: signInMessage(ADDRESS, PAGE_ORIGIN, nonce, issued),
    ...extra,
  };
}

describe('challenge checks', () => {
  it.each([
    ['issued now', 0, 300_000, true],
    ['issued 60 s ahead', 60_000, 300_000, true],
    ['issued 61 s ahead', 61_000, 300_000, false],
    ['issued 600 s ago', -600_000, 300_000, true],
    ['issued 601 s ago', -601_000, 300_000, false],
    ['expiring now', -1000, 0, false],
    ['expired', -5000, -1, false],
  ])('%s', (_name, issued, expires, ok) => {
    const run = () => checkChallenge(challengeAt(issued, expires), ADDRESS, PAGE_ORIGIN, NOW);
    if (ok) expect(run().challengeId).toBe('ch1');
    else expect(run).toThrow('Invalid Vava V1 login challenge');
  });

  it.each([
    ['nonce with a line feed', { nonce: 'a\nb' }],
    ['empty nonce', { nonce: '' }],
    ['missing challenge id', { challenge_id: '' }],
    ['another address', { address: OTHER_ADDRESS }],
    ['another account type', { account_type: 'v0' }],
    ['unparsable time', { issued_at: 'yesterday' }],
  ])('refuses %s', (_name, extra) => {
    const ch = challengeAt(0, 300_000, extra);
    // Keep the message consistent with the nonce so only the named fault remains.
    if ('nonce' in extra) ch.message = signInMessage(ADDRESS, PAGE_ORIGIN, extra.nonce as string, NOW);
    expect(() => checkChallenge(ch, ADDRESS, PAGE_ORIGIN, NOW)).toThrow('Invalid Vava V1 login challenge');
  });

  it('refuses a message that differs from the expected five lines', () => {
    const ch = challengeAt(0, 300_000);
    expect(() => checkChallenge({ ...ch, message: `${ch.message}\n` }, ADDRESS, PAGE_ORIGIN, NOW)).toThrow(
      'Invalid Vava V1 login message',
    );
    expect(() => checkChallenge(ch, ADDRESS, 'http://other', NOW)).toThrow('Invalid Vava V1 login message');
  });

  it('writes Issued At in UTC without milliseconds', () => {
    const issued = Date.parse('2026-12-16T11:59:58.123+01:00');
    expect(signInMessage('A', 'O', 'N', issued)).toBe(
      'Harrowmere Vava authentication\nAddress: A\nOrigin: O\nChallenge: N\nIssued At: 2026-12-16T10:59:58Z',
    );
  });
});

describe('credential usability', () => {
  it.each([
    ['61 s left', { key: 'hm_a', id: '1', expiresAt: new Date(NOW + 61_000).toISOString() }, true],
    ['59 s left', { key: 'hm_a', id: '1', expiresAt: new Date(NOW + 59_000).toISOString() }, false],
    ['exactly 60 s left', { key: 'hm_a', id: '1', expiresAt: new Date(NOW + 60_000).toISOString() }, false],
    ['wrong prefix', { key: 'xx_a', id: '1', expiresAt: new Date(NOW + 3_600_000).toISOString() }, false],
    ['missing id', { key: 'hm_a', expiresAt: new Date(NOW + 3_600_000).toISOString() }, false],
    ['bad date', { key: 'hm_a', id: '1', expiresAt: 'soon' }, false],
  ])('%s', (_name, credential, usable) => {
    expect(isUsableCredential(credential, NOW)).toBe(usable);
  });
});

describe('authenticated requests', () => {
  let svc: FakeService;
  const rpcUrl = `${ORIGIN}/rpc`;
  const body = JSON.stringify({ jsonrpc: '2.0', method: 'getTip', params: [], id: '1' });

  beforeEach(() => {
    svc = installFakeService();
  });
  afterEach(uninstallFakeService);

  const rpcCalls = () => svc.calls.filter((c) => c.path.startsWith('/rpc'));
  const contextKey = () => [...svc.shell.storage.keys()].find((k) => k.startsWith('quarle_rpc_vava_v1:'));

  it('signs in once, seals the key under its context and sends it as a bearer token', async () => {
    const res = await fetchAuthenticatedRpc(rpcUrl, body);
    expect(res.status).toBe(200);
    expect(svc.calls.map((c) => c.path)).toEqual(['/auth/vava/challenge', '/auth/vava/token', '/auth/keys', '/rpc']);
    expect(rpcCalls()[0].headers.get('authorization')).toBe('Bearer hm_key1');
    expect(rpcCalls()[0].headers.get('content-type')).toBe('application/json');
    const key = contextKey()!;
    expect(key).toBe(
      `quarle_rpc_vava_v1:${JSON.stringify([ORIGIN, 'mainnet', `${ORIGIN}/rpc`, `${ORIGIN}/rpc/v1`, ADDRESS])}`,
    );
    const stored = svc.shell.storage.get(key) as string;
    expect(stored).not.toContain('hm_key1'); // sealed, not in the clear
    const token = JSON.parse(svc.calls[1].body);
    expect(token).toMatchObject({ address: ADDRESS, account_type: 'v1', challenge_id: 'ch1', nonce: 'n1', origin: PAGE_ORIGIN, link_account: false, public_key: 'PUB' });
    const keys = JSON.parse(svc.calls[2].body);
    expect(keys.name).toBe('Pellacor desktop');
    expect(keys.networks).toEqual(['mainnet']);
  });

  it('shares one credential fetch between parallel requests', async () => {
    const answers = await Promise.all([1, 2, 3, 4].map(() => fetchAuthenticatedRpc(rpcUrl, body)));
    expect(answers.every((r) => r.status === 200)).toBe(true);
    expect(svc.challenges).toBe(1);
    expect(svc.keysIssued).toEqual(['hm_key1']);
  });

  it.each([
    ['61 s', 61_000, 0],
    ['59 s', 59_000, 1],
  ])('a stored key expiring in %s leads to %i new sign-ins', async (_name, left, signIns) => {
    await ensureRpcAuth();
    const key = contextKey()!;
    const context = key.slice('quarle_rpc_vava_v1:'.length);
    svc.shell.storage.set(key, sealFor(context, JSON.stringify({ key: 'hm_stored', id: 's', expiresAt: new Date(Date.now() + left).toISOString() })));
    clearRpcAuth();
    svc.calls.length = 0;
    svc.challenges = 0;
    await fetchAuthenticatedRpc(rpcUrl, body);
    expect(svc.challenges).toBe(signIns);
    expect(rpcCalls()[0].headers.get('authorization')).toBe(signIns ? 'Bearer hm_key2' : 'Bearer hm_stored');
  });

  it('answers a first 401 with exactly one new sign-in and one retry', async () => {
    await ensureRpcAuth();
    svc.rpcStatuses = [401];
    const res = await fetchAuthenticatedRpc(rpcUrl, body);
    expect(res.status).toBe(200);
    expect(svc.challenges).toBe(2);
    expect(rpcCalls().map((c) => c.headers.get('authorization'))).toEqual(['Bearer hm_key1', 'Bearer hm_key2']);
  });

  it('returns a 401 on the retry unchanged', async () => {
    svc.rpcStatuses = [401, 401];
    const res = await fetchAuthenticatedRpc(rpcUrl, body);
    expect(res.status).toBe(401);
    expect(rpcCalls()).toHaveLength(2);
    expect(svc.challenges).toBe(2);
  });

  it('fails a sign-in with "Wallet session ended" when the wallet switches, and stores nothing', async () => {
    let release!: () => void;
    svc.shell.signGate = new Promise((r) => (release = r));
    const pending = ensureRpcAuth();
    await new Promise((r) => setTimeout(r, 5));
    svc.session = { locked: false, address: OTHER_ADDRESS, nickname: 'other' };
    release();
    await expect(pending).rejects.toThrow('Wallet session ended');
    expect(contextKey()).toBeUndefined();
    expect(svc.calls.map((c) => c.path)).toEqual(['/auth/vava/challenge']);
  });

  it('ends requests in flight when the session is cleared', async () => {
    await ensureRpcAuth();
    svc.override = (path, init) =>
      path === '/rpc'
        ? new Promise<Response>((_, reject) =>
            init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))),
          )
        : undefined;
    const pending = fetchAuthenticatedRpc(rpcUrl, body);
    await new Promise((r) => setTimeout(r, 5));
    clearRpcAuth();
    await expect(pending).rejects.toThrow('Wallet session ended');
  });

  it.each([
    ['locked store', () => ({ locked: true, address: ADDRESS, nickname: 'main' })],
    ['no active wallet', () => ({ locked: false, address: null, nickname: null })],
  ])('refuses with "Unlock your wallet first" on a %s', async (_name, session) => {
    svc.session = session();
    await expect(fetchAuthenticatedRpc(rpcUrl, body)).rejects.toThrow('Unlock your wallet first');
    svc.session = { locked: false, address: ADDRESS, nickname: 'main' };
    svc.shell.unlocked = false;
    await expect(fetchAuthenticatedRpc(rpcUrl, body)).rejects.toThrow('Unlock your wallet first');
    expect(svc.calls).toHaveLength(0);
  });

  it.each([
    `${ORIGIN}/rpc/`,
    `${ORIGIN}/auth/keys`,
    'https://evil.test/rpc',
    `${ORIGIN}${GRPC_SERVICE}WalletGetBalance`,
  ])('refuses the untrusted endpoint %s', async (url) => {
    await expect(fetchAuthenticatedRpc(url, body)).rejects.toThrow('Untrusted RPC endpoint');
    expect(svc.calls).toHaveLength(0);
  });

  it('reports sign-in failures with the service status', async () => {
    svc.override = (path) => (path === '/auth/vava/token' ? new Response('no', { status: 403 }) : undefined);
    await expect(ensureRpcAuth()).rejects.toThrow('Harrowmere sign-in failed (403)');
    expect(contextKey()).toBeUndefined();
  });

  it('refuses an unusable new key', async () => {
    svc.override = (path) =>
      path === '/auth/keys'
        ? new Response(JSON.stringify({ key: 'sk_nope', api_key: { id: 'x', expires_at: new Date(Date.now() + 3_600_000).toISOString() } }))
        : undefined;
    await expect(ensureRpcAuth()).rejects.toThrow('Invalid RPC API key response');
  });

  it('fails with the core text when the stored envelope does not open, and keeps it', async () => {
    await ensureRpcAuth();
    const key = contextKey()!;
    svc.shell.storage.set(key, 'sealed|bm9wZQ==|eA==');
    clearRpcAuth();
    await expect(ensureRpcAuth()).rejects.toThrow('sealed secret does not open');
    expect(svc.shell.storage.get(key)).toBe('sealed|bm9wZQ==|eA==');
  });
});
