// The demo as a user starts it: scripts/demo.sh brings up the devnet, the
// signer simulator and the window; the printed phrases must own the promised
// demo funds on the printed devnet (checked by signing in as each wallet, as
// the wallet does); Ctrl+C must stop every program and remove the scratch
// directory. Run under a display (xvfb-run -a node scripts/demo-test.mjs BUILD).

import { spawn, spawnSync } from 'node:child_process';
import { request } from 'node:http';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const build = resolve(process.argv[2] ?? join(root, 'build'));
const cliBin = join(build, 'bin', 'pellacor-cli');
const NOCK = 65536;
const ORIGIN = 'http://pellacor.localhost';
const PASSWORD = 'demo-test-password';

function fail(text) {
  console.error(`FAIL: ${text}`);
  process.exitCode = 1;
  throw new Error(text);
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected)) fail(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

/** Vault messages through pellacor-cli, one JSON line each. */
function vault(dataDir, messages) {
  const r = spawnSync(cliBin, ['--data-dir', dataDir, '--json', 'message', '-'], {
    input: messages.map((m) => JSON.stringify(m)).join('\n') + '\n',
    encoding: 'utf8',
  });
  const answers = r.stdout.trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
  if (answers.length !== messages.length || answers.some((a) => !a.success)) fail(`pellacor-cli message: ${r.stdout} ${r.stderr}`);
  return answers.map((a) => a.data);
}

/** One POST without keep-alive (the devnet may close an idle connection while the vault works). */
function post(url, body, headers = {}) {
  return new Promise((resolvePost, reject) => {
    const req = request(url, { method: 'POST', agent: false, headers: { 'content-type': 'application/json', ...headers } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => resolvePost({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(typeof body === 'string' ? body : JSON.stringify(body));
  });
}

async function postJson(url, body, headers = {}) {
  const res = await post(url, body, headers);
  if (res.status !== 200) fail(`${url}: ${res.status} ${res.text}`);
  return { json: JSON.parse(res.text), res };
}

/** Signs in to the devnet as `address` (its wallet `nickname` in `dataDir`) and returns the wallet's notes summary. */
async function notesOf(devnet, dataDir, nickname, address) {
  const { json: ch } = await postJson(`${devnet}/auth/vava/challenge`, { address, account_type: 'v1', origin: ORIGIN });
  const [, signed] = vault(dataDir, [
    { type: 'vault:unlock', password: PASSWORD },
    { type: 'vault:signVavaV1', nickname, address, message: ch.message },
  ]);
  const { res } = await postJson(`${devnet}/auth/vava/token`, {
    address,
    account_type: 'v1',
    challenge_id: ch.challenge_id,
    nonce: ch.nonce,
    message: ch.message,
    signature: signed.signature,
    public_key: signed.public_key,
    origin: ORIGIN,
    link_account: false,
  });
  const cookie = (res.headers['set-cookie']?.[0] ?? '').split(';')[0];
  const expires = new Date(Date.now() + 3600_000).toISOString();
  const { json: key } = await postJson(`${devnet}/auth/keys`, { name: 'demo test', networks: ['mainnet'], expires_at: expires }, { cookie });
  const { json: answer } = await postJson(
    `${devnet}/rpc/v1`,
    { jsonrpc: '2.0', id: 1, method: 'getNotes', params: [{ address }] },
    { authorization: `Bearer ${key.key}` },
  );
  if (!answer.result) fail(`getNotes: ${JSON.stringify(answer)}`);
  return answer.result;
}

/** Processes whose command line mentions `text`. */
function processesMentioning(text) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(text)) found.push(pid);
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

const demo = spawn('bash', [join(root, 'scripts', 'demo.sh'), build], { cwd: root, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
let out = '';
demo.stdout.on('data', (d) => (out += d));
demo.stderr.on('data', (d) => (out += d));
const exited = new Promise((r) => demo.once('exit', (code, signal) => r({ code, signal })));
const scratch = mkdtempSync(join(tmpdir(), 'pellacor-demo-test-'));
let demoDir = '';

function kill(pid) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // already gone
  }
}

/** Sends SIGINT to the demo's process group; its exit code, or undefined when it still runs 15 s later. */
async function interrupt() {
  try {
    process.kill(-demo.pid, 'SIGINT');
  } catch {
    // already gone
  }
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(undefined), 15_000)));
  const result = await Promise.race([exited.then((e) => e.code), late]);
  clearTimeout(timer);
  return result;
}

try {
  const started = Date.now();
  while (!out.includes('The wallet window is open.')) {
    if (demo.exitCode !== null) fail(`the demo ended before the window opened:\n${out}`);
    if (Date.now() - started > 90_000) fail(`the window did not open within 90 s:\n${out}`);
    await new Promise((r) => setTimeout(r, 200));
  }
  const devnet = /devnet\)\s+(http:\/\/127\.0\.0\.1:\d+)/.exec(out)?.[1];
  const dataDir = /Scratch data directory\s+(\S+)/.exec(out)?.[1];
  const [wallet, signer] = [...out.matchAll(/address\s+(\S+)/g)].map((m) => m[1]);
  const phrase = /phrase\s+((?:[a-z]+ ){23}[a-z]+)\n/.exec(out)?.[1];
  if (!devnet || !dataDir || !wallet || !signer || !phrase) fail(`the demo did not print what a user needs:\n${out}`);
  demoDir = dirname(dataDir);
  if (!existsSync(dataDir)) fail(`${dataDir} does not exist`);
  if (processesMentioning(dataDir).length === 0) fail('no wallet window runs on the demo data directory');

  // The printed phrase is the funded wallet's. The signer's phrase is not
  // printed; its address is checked against the simulator's own answer.
  vault(scratch, [{ type: 'vault:newVault', password: PASSWORD }]);
  const [, imported] = vault(scratch, [
    { type: 'vault:unlock', password: PASSWORD },
    { type: 'vault:importWallet', nickname: 'demo', key: phrase },
  ]);
  expectEqual(imported.wallet.publicKey, wallet, 'address of the printed phrase');
  const summary = await notesOf(devnet, scratch, 'demo', wallet);
  expectEqual(summary.nicks, 1000 * NOCK, 'funded balance on the devnet');
  // The promise printed for the user is the same.
  if (!out.includes('Funded wallet: 1000 NOCK')) fail(`the demo prints another amount:\n${out}`);

  const socket = /socket\s+(\S+)/.exec(out)?.[1];
  const sim = spawnSync(cliBin, ['--json', 'device', '--sim', socket, 'wallets'], { encoding: 'utf8' });
  if (!sim.stdout.includes(signer)) fail(`the simulator does not hold ${signer}: ${sim.stdout} ${sim.stderr}`);

  // Ctrl+C: the terminal signals the script's process group.
  const code = await interrupt();
  if (code === undefined) fail(`the demo did not stop within 15 s after Ctrl+C:\n${out}`);
  expectEqual(code, 0, 'exit code after Ctrl+C');
  if (!out.includes('Demo stopped')) fail(`no stop message:\n${out}`);
  if (existsSync(dirname(dataDir))) fail(`${dirname(dataDir)} was left behind`);
  const left = processesMentioning(dirname(dataDir));
  if (left.length > 0) fail(`programs still running after Ctrl+C: ${left.join(' ')}`);
  const reachable = await post(`${devnet}/rpc/v1`, '{}').then(
    () => true,
    () => false,
  );
  if (reachable) fail('the devnet still answers after Ctrl+C');
  console.log('demo: funded wallet and signer present; Ctrl+C stopped everything');
} catch (e) {
  if (!process.exitCode) {
    console.error(e);
    process.exitCode = 1;
  }
  if (demo.exitCode === null && (await interrupt()) === undefined) kill(-demo.pid);
} finally {
  // Whatever a faulty demo left running.
  if (demoDir) {
    for (const pid of processesMentioning(demoDir)) kill(Number(pid));
    rmSync(demoDir, { recursive: true, force: true });
  }
  rmSync(scratch, { recursive: true, force: true });
}
