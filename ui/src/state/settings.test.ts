import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_SETTINGS, autoLockMinutes, useSettings } from './settings';
import { ensureDefaultTheme, useTheme } from './theme';

beforeEach(() => {
  localStorage.clear();
  useSettings.getState().reset();
  useTheme.setState({ theme: 'light' });
  delete document.documentElement.dataset.theme;
});
afterEach(() => vi.restoreAllMocks());

describe('settings', () => {
  it.each([
    ['absent', null, DEFAULT_SETTINGS],
    ['only a timeout', '{"autoLockTimeout":15}', { ...DEFAULT_SETTINGS, autoLockTimeout: 15 }],
    ['an unknown field', '{"extra":"kept","developerMode":true}', { ...DEFAULT_SETTINGS, developerMode: true, extra: 'kept' }],
  ])('loads %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem('settings', stored);
    useSettings.getState().loadSettings();
    expect(useSettings.getState().settings).toEqual(expected);
  });

  it('falls back to the defaults on unreadable text and leaves the text stored', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem('settings', '{not json');
    useSettings.getState().updateSetting('autoLockTimeout', 1);
    localStorage.setItem('settings', '{not json');
    useSettings.getState().loadSettings();
    expect(useSettings.getState().settings).toEqual(DEFAULT_SETTINGS);
    expect(log.mock.calls[0][0]).toBe('Failed to parse settings:');
    expect(localStorage.getItem('settings')).toBe('{not json');
  });

  it('updateSetting writes the whole record', () => {
    useSettings.getState().updateSetting('autoLockTimeout', 0);
    expect(JSON.parse(localStorage.getItem('settings')!)).toEqual({ ...DEFAULT_SETTINGS, autoLockTimeout: 0 });
  });

  it.each([
    [0, 0],
    [15, 15],
    ['x', 5],
    [-1, 5],
  ])('auto-lock minutes of %o is %i', (value, minutes) => {
    expect(autoLockMinutes({ ...DEFAULT_SETTINGS, autoLockTimeout: value as number })).toBe(minutes);
  });
});

describe('theme', () => {
  it('setTheme applies and stores a known theme', () => {
    useTheme.getState().setTheme('dark');
    expect(useTheme.getState().theme).toBe('dark');
    expect(document.documentElement.dataset.theme).toBe('dark');
    expect(localStorage.getItem('theme')).toBe('dark');
  });

  it('setTheme ignores an unknown name', () => {
    useTheme.getState().setTheme('neon');
    expect(useTheme.getState().theme).toBe('light');
    expect(localStorage.getItem('theme')).toBeNull();
    expect(document.documentElement.dataset.theme).toBeUndefined();
  });

  it.each([
    [null, 'light'],
    ['dark', 'dark'],
    ['light', 'light'],
    ['purple', 'dark'],
  ])('loadSavedTheme with %o stored applies %s', (stored, applied) => {
    if (stored !== null) localStorage.setItem('theme', stored);
    useTheme.getState().loadSavedTheme();
    expect(useTheme.getState().theme).toBe(applied);
    expect(document.documentElement.dataset.theme).toBe(applied);
  });

  it('the first start stores dark, a later start keeps the choice', () => {
    ensureDefaultTheme();
    expect(localStorage.getItem('theme')).toBe('dark');
    localStorage.setItem('theme', 'light');
    ensureDefaultTheme();
    expect(localStorage.getItem('theme')).toBe('light');
  });
});
