import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appConfig, loadAppConfig, setAppConfig } from './app-config';
import { setTransport, type Reply } from './bridge';
import { saveBytesAsFile } from './files';

const config = { version: '1', serviceOrigin: 'https://s.test/', explorerUrl: 'https://e.test', openerHosts: ['e.test'], nativeSave: true, devnet: false };
let calls: { command: string; args: Record<string, unknown> }[];
let answer: (command: string) => Reply;

beforeEach(() => {
  calls = [];
  answer = () => ({ ok: true, value: null });
  setTransport(async (command, args) => {
    calls.push({ command, args });
    return answer(command);
  });
  URL.createObjectURL = vi.fn(() => 'blob:x');
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  setTransport(undefined);
  setAppConfig(undefined);
  vi.restoreAllMocks();
});

describe('app configuration', () => {
  it('is asked once by concurrent callers and trims the origin', async () => {
    answer = () => ({ ok: true, value: config });
    const [a, b] = await Promise.all([loadAppConfig(), loadAppConfig()]);
    expect(a).toBe(b);
    expect(calls.filter((c) => c.command === 'app_config')).toHaveLength(1);
    expect(appConfig().serviceOrigin).toBe('https://s.test');
  });

  it('tries again after a failed load', async () => {
    answer = () => ({ ok: false, error: 'Unknown command: app_config' });
    await expect(loadAppConfig()).rejects.toThrow('Unknown command: app_config');
    answer = () => ({ ok: true, value: config });
    await expect(loadAppConfig()).resolves.toMatchObject({ nativeSave: true });
  });
});

describe('saveBytesAsFile', () => {
  it('uses the native save dialog and reports a cancel', async () => {
    setAppConfig(config);
    answer = () => ({ ok: true, value: { saved: true, path: '/home/u/tx.jam' } });
    expect(await saveBytesAsFile('tx.jam', new Uint8Array([1, 2, 3]))).toEqual({ saved: true, path: '/home/u/tx.jam' });
    expect(calls[0]).toEqual({ command: 'save_file', args: { name: 'tx.jam', base64: 'AQID' } });
    answer = () => ({ ok: true, value: { saved: false } });
    expect(await saveBytesAsFile('tx.jam', 'x')).toEqual({ saved: false });
  });

  it.each([
    ['the shell has no save dialog', { ...config, nativeSave: false }, () => ({ ok: true, value: null }) as Reply, 0],
    ['the web host refuses', config, () => ({ ok: false, error: 'Saving files is not available here' }) as Reply, 1],
  ])('falls back to a browser download when %s', async (_name, cfg, reply, shellCalls) => {
    setAppConfig(cfg);
    answer = reply;
    const clicked: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    expect(await saveBytesAsFile('blob.txt', 'hello')).toEqual({ saved: true });
    expect(calls).toHaveLength(shellCalls);
    expect(clicked).toHaveLength(1);
    expect(clicked[0].download).toBe('blob.txt');
    expect(clicked[0].isConnected).toBe(false);
  });

  it('passes other save errors on', async () => {
    setAppConfig(config);
    answer = () => ({ ok: false, error: 'Disk full' });
    await expect(saveBytesAsFile('a', 'b')).rejects.toThrow('Disk full');
  });
});
