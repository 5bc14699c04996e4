// The 10,000-agent search in the real window, for the script engine's settings:
// the program under a private X server and session bus, with a private HOME whose
// bundled catalog holds 10,000 agents, driven by WebKitWebDriver. For each
// setting it types "agent 1" into the Agents search field, one key at a time,
// and times each keystroke from its keydown to the frame drawn after the list
// changed; then it reads the proportional set size of the program and every
// process it started. The program's own setting (its raised thresholds for the
// optimising compiler) is the baseline the others are shown against; rounds of
// one run each, the settings in turn, medians compared. Goal, as for the list
// in Chromium (agents_list.mjs): every keystroke under 50 ms.
//
//   node bench/agents_search.mjs <build folder>
//
// Last measured on a busy machine: none of the other settings lowered the
// idle memory of a start; without the DFG keystrokes took 0.9-1.1x as long
// and the program held about 10 MiB less after the search; the interpreter
// alone made them 1.6-2x slower. So the program's thresholds stay.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { childProcesses, sleep, freePort, waitFor as waitForWithin, webdriverRequest } from '../tests/e2e/driver.mjs';

const build = resolve(process.argv[2] ?? 'build');
const binary = join(build, 'bin', 'duzoza-agents');
const root = resolve(import.meta.dirname, '..');

function onPath(program) {
  return (process.env.PATH ?? '').split(':').some((folder) => folder && existsSync(join(folder, program)));
}
if (!existsSync(binary) || !['Xvfb', 'dbus-daemon', 'WebKitWebDriver'].every(onPath)) {
  console.log('agents search: skipped (no built program, or no Xvfb, dbus-daemon or WebKitWebDriver)');
  process.exit(0);
}

const AGENTS = 10_000;
const ROUNDS = 5;
const QUERY = 'agent 1';
// Bounds on a hang; they never judge speed.
const WAIT_MS = 120_000;

// Each setting as the environment the driver hands the program; the program
// keeps a value that is already set.
const SETTINGS = [
  ['program default (optimising thresholds 20x)', {}],
  [
    'engine default thresholds',
    {
      JSC_thresholdForOptimizeAfterWarmUp: '1000',
      JSC_thresholdForOptimizeAfterLongWarmUp: '1000',
      JSC_thresholdForOptimizeSoon: '1000'
    }
  ],
  ['no FTL', { JSC_useFTLJIT: 'false' }],
  ['no DFG nor FTL', { JSC_useDFGJIT: 'false', JSC_useFTLJIT: 'false' }],
  ['interpreter only', { JSC_useJIT: 'false' }]
];

// Every helper runs in a process group of its own, ended whole.
const { track, endAll } = childProcesses((child) => {
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {
    // Gone already.
  }
});
process.on('exit', endAll);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(1));

// A helper that writes its first line to descriptor 3 once it is ready.
async function startHelper(program, args) {
  const child = track(spawn(program, args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe'], detached: true }));
  let text = '';
  child.stdio[3].on('data', (chunk) => (text += chunk));
  await waitFor(program, () => text.includes('\n'));
  return text.split('\n')[0].trim();
}

// Deterministic agent files in the application's own copy of the bundled
// catalog, which is then used as it stands instead of seeded.
function seedHome(home) {
  for (const folder of ['.config', '.local/share', '.cache']) mkdirSync(join(home, folder), { recursive: true });
  const data = join(home, '.local/share/com.zavuvuzed.duzoza-agents-app');
  mkdirSync(join(data, 'state'), { recursive: true });
  writeFileSync(join(data, 'state', 'catalog.json'), '{\n  "kind": "bundled"\n}\n');
  const divisions = Object.keys(
    JSON.parse(readFileSync(join(root, 'resources', 'categories.json'), 'utf8')).categories
  );
  for (const division of divisions) mkdirSync(join(data, 'corpus', division), { recursive: true });
  for (let i = 0; i < AGENTS; i += 1) {
    const division = divisions[i % divisions.length];
    const text =
      `---\nname: Agent ${i}\ndescription: Works on ${division} problems, number ${i}\n` +
      `color: "#3B82F6"\nvibe: Steady and thorough\n---\n\n# Agent ${i}\n\nReviews code, plans tests.\n`;
    writeFileSync(join(data, 'corpus', division, `agent-${i}.md`), text);
  }
}

// Every process below `pid`, from /proc.
function descendants(pid) {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const found = [];
  const waiting = [pid];
  while (waiting.length > 0) {
    for (const child of children.get(waiting.pop()) ?? []) {
      found.push(child);
      waiting.push(child);
    }
  }
  return found;
}

function pssKib(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (match) total += Number(match[1]);
    } catch {
      // The process ended meanwhile.
    }
  }
  return total;
}

const waitFor = (what, probe) => waitForWithin(what, probe, WAIT_MS);

class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  request(method, path, body) {
    return webdriverRequest(this.base, method, path, body, WAIT_MS);
  }
  run(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args });
  }
  async press(key) {
    const actions = [
      { type: 'keyDown', value: key },
      { type: 'keyUp', value: key }
    ];
    await this.request('POST', `/session/${this.session}/actions`, {
      actions: [{ type: 'key', id: 'keyboard', actions }]
    });
  }
}

async function measure(environment, extra) {
  const port = await freePort();
  const driverProcess = track(
    spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: 'ignore',
      detached: true,
      env: { ...environment, ...extra, DUZOZA_AGENTS_AUTOMATION: '1' }
    })
  );
  const driver = new Driver(port);
  try {
    await waitFor('WebKitWebDriver', async () => (await driver.request('GET', '/status')) !== undefined);
    const session = await driver.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } }
    });
    driver.session = session.sessionId;
    await waitFor('the catalog', () =>
      driver.run(`return !!document.querySelector('input[aria-label="Search agents"]') &&
        [...document.querySelectorAll('button')].some((b) => b.textContent.trim().startsWith('Engineering'));`)
    );
    await driver.run(`
      window.__keys = [];
      const input = document.querySelector('input[aria-label="Search agents"]');
      input.focus();
      input.addEventListener('keydown', () => {
        const start = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - start), 0));
      }, { capture: true });`);
    for (const [index, key] of [...QUERY].entries()) {
      await driver.press(key);
      await waitFor('a keystroke drawn', () => driver.run('return window.__keys.length > arguments[0];', index));
    }
    const keys = await driver.run('return window.__keys;');
    const rows = await driver.run(`return document.querySelectorAll('.agent-row').length;`);
    const memory = pssKib(descendants(driverProcess.pid));
    await driver.request('DELETE', `/session/${driver.session}`);
    return { keys, rows, memory };
  } finally {
    try {
      process.kill(-driverProcess.pid, 'SIGTERM');
    } catch {
      // Gone already.
    }
    await sleep(500);
    for (const pid of descendants(driverProcess.pid)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    }
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const scratch = mkdtempSync(join(tmpdir(), 'duzoza-search-'));
try {
  const runtime = join(scratch, 'runtime');
  mkdirSync(runtime, { mode: 0o700 });
  const display = await startHelper('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp']);
  const bus = await startHelper('dbus-daemon', [
    '--session',
    '--nofork',
    '--nopidfile',
    `--address=unix:path=${join(runtime, 'bus')}`,
    '--print-address=3'
  ]);
  const home = join(scratch, 'home');
  seedHome(home);
  const environment = { ...process.env };
  for (const name of ['WAYLAND_DISPLAY', 'XDG_SESSION_TYPE', 'XDG_CURRENT_DESKTOP', 'DUZOZA_AGENTS_LOG']) {
    delete environment[name];
  }
  for (const name of Object.keys(environment)) if (name.startsWith('JSC_')) delete environment[name];
  Object.assign(environment, {
    DISPLAY: `:${display}`,
    DBUS_SESSION_BUS_ADDRESS: bus,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8'
  });
  // The first start builds the catalog's index; the measured ones read it.
  await measure(environment, {});
  const results = SETTINGS.map(() => []);
  for (let round = 0; round < ROUNDS; round += 1) {
    for (const [index, [, extra]] of SETTINGS.entries()) results[index].push(await measure(environment, extra));
  }
  const summary = results.map((runs) => ({
    key: median(runs.map((run) => median(run.keys))),
    worst: median(runs.map((run) => Math.max(...run.keys))),
    memory: median(runs.map((run) => run.memory)) / 1024,
    rows: runs[0].rows
  }));
  console.log(`agents search: ${AGENTS} agents, "${QUERY}" typed in the real window, ${ROUNDS} runs each, medians`);
  for (const [index, [label]] of SETTINGS.entries()) {
    const { key, worst, memory, rows } = summary[index];
    const base = summary[0];
    console.log(
      `  ${label}: keystroke ${key.toFixed(1)} ms (worst ${worst.toFixed(1)}), PSS after ${memory.toFixed(1)} MiB, ` +
        `${rows} rows drawn; ratio keystroke ${(key / base.key).toFixed(2)}, worst ${(worst / base.worst).toFixed(2)}, ` +
        `PSS ${(memory / base.memory).toFixed(2)}`
    );
  }
  // Shown, not a goal: which other settings typed about as quickly (median
  // within 1.10x) with at least 3% less memory. Five runs each are few on a
  // busy machine, and memory after a search is not the idle memory of a start.
  const leaner = SETTINGS.filter(
    (_, index) =>
      index > 0 && summary[index].key <= 1.1 * summary[0].key && summary[index].memory <= 0.97 * summary[0].memory
  ).map(([label]) => label);
  console.log(`  about as quick and leaner than the program's setting: ${leaner.join(', ') || 'none'}`);
  console.log(
    `  goal: every keystroke under 50 ms with the program's setting (worst ${summary[0].worst.toFixed(1)} ms): ` +
      (summary[0].worst < 50 ? 'met' : 'NOT MET')
  );
} finally {
  endAll();
  rmSync(scratch, { recursive: true, force: true });
}
