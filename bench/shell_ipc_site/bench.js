// Times round trips of the no-op command through the window's message channel.
const h = window.webkit.messageHandlers.pellacor;
const rounds = Number(new URLSearchParams(location.search).get('n') || '2000');
for (let i = 0; i < 200; i++) await h.postMessage({ cmd: 'ping', args: {} });
const t0 = performance.now();
for (let i = 0; i < rounds; i++) await h.postMessage({ cmd: 'ping', args: {} });
const t1 = performance.now();
await h.postMessage({ cmd: 'result', args: { rounds, us: ((t1 - t0) * 1000) / rounds } });
