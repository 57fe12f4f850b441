// Reports which of the page's forbidden scripts ran, through the IPC channel.
await new Promise((r) => setTimeout(r, 200));
let evalRan = false;
try { evalRan = eval('true'); } catch { evalRan = false; }
await window.webkit.messageHandlers.pellacor.postMessage({
  cmd: 'result',
  args: { inline: window.__inlineRan === true, handler: window.__handlerRan === true, eval: evalRan },
});
