// Global overrides installed before the interface mounts: cross-origin
// requests go through the shell's proxy with redirects off, and web links
// and new windows go to the shell's URL opener.

import { invoke } from './bridge';
import { proxyFetch } from './http-proxy';

export const DESKTOP_ERROR_EVENT = 'desktop-error';

/** Hands `url` to the system browser; a refusal raises "desktop-error". */
export async function openExternal(url: string, win: Window = window): Promise<void> {
  try {
    await invoke('open_url', { url });
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    win.dispatchEvent(new CustomEvent(DESKTOP_ERROR_EVENT, { detail: `Unable to open link: ${text}` }));
  }
}

function requestUrl(input: RequestInfo | URL): string {
  if (input instanceof Request) return input.url;
  if (input instanceof URL) return input.href;
  return String(input);
}

/** True when `input` leaves the page's origin over http(s). */
export function isCrossOriginHttp(input: RequestInfo | URL, pageHref: string): boolean {
  let url: URL;
  try {
    url = new URL(requestUrl(input), pageHref);
  } catch {
    return false;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
  return url.origin !== new URL(pageHref).origin;
}

export function installFetchOverride(win: Window & typeof globalThis = window): void {
  const nativeFetch = win.fetch.bind(win);
  win.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    if (isCrossOriginHttp(input, win.location.href)) return proxyFetch(input, { ...init, maxRedirections: 0 });
    return nativeFetch(input, init);
  };
}

export function installWindowOpenOverride(win: Window = window): void {
  win.open = (url?: string | URL, _target?: string, _features?: string): Window | null => {
    const text = url === undefined ? '' : String(url);
    if (text !== '') void openExternal(text, win);
    return null;
  };
}

function isWebHref(href: string): boolean {
  const h = href.trim().toLowerCase();
  return h.startsWith('http:') || h.startsWith('https:');
}

export function installLinkOverride(win: Window = window): void {
  win.document.addEventListener('click', (event: MouseEvent) => {
    if (event.defaultPrevented) return;
    const target = event.target as Element | null;
    const anchor = target?.closest?.('a[href]') as HTMLAnchorElement | null;
    if (!anchor) return;
    const href = anchor.getAttribute('href') ?? '';
    if (isWebHref(href)) {
      event.preventDefault();
      void openExternal(href, win);
      return;
    }
    // mailto: and tel: links meant for another application.
    const lower = href.trim().toLowerCase();
    const elsewhere = anchor.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (elsewhere && (lower.startsWith('mailto:') || lower.startsWith('tel:'))) {
      event.preventDefault();
      void openExternal(href, win);
    }
  });
}

export function installGlobalOverrides(win: Window & typeof globalThis = window): void {
  installFetchOverride(win);
  installWindowOpenOverride(win);
  installLinkOverride(win);
}
