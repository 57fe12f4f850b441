// Reports which of the page's forbidden scripts ran, through the IPC channel.
await new Promise((r) => setTimeout(r, 200));
let evalRan = false;
try { evalRan = eval('true'); } catch { evalRan = false; }
// Messages beyond the channel's limits are answered with an error, and the
// window lives on.
async function refused(message) {
  try {
    const reply = await window.webkit.messageHandlers.pellacor.postMessage(message);
    return reply && reply.ok === false ? reply.error : 'accepted';
  } catch (e) {
    return 'rejected';
  }
}
let deep = 1;
for (let i = 0; i < 10000; i++) deep = [deep];
const deepReply = await refused({ cmd: 'desktop_storage_set', args: { items: { k: deep } } });
const bigReply = await refused({ cmd: 'desktop_storage_set', args: { items: { k: 'x'.repeat(5 * 1024 * 1024) } } });
await window.webkit.messageHandlers.pellacor.postMessage({
  cmd: 'result',
  args: { inline: window.__inlineRan === true, handler: window.__handlerRan === true, eval: evalRan,
          deep: deepReply, big: bigReply },
});
