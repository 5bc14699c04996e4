// End-to-end scenarios: the real program under an X server, driven through
// WebKitWebDriver. Started by scripts/test-e2e.sh, which provides the
// display and a private HOME; this file never touches the real one.
//
//   node tests/e2e/run.mjs <path to duzoza-agents>
//
// The WebDriver client is a few fetch calls; no browser is downloaded.
import { spawn, spawnSync } from 'node:child_process';
import { readFileSync, existsSync, writeFileSync, mkdirSync, readdirSync, appendFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { childProcesses, freePort, sleep, waitFor as waitForWithin, webdriverRequest } from './driver.mjs';

// The version the program was built with: the project's own declaration.
const buildVersion = /project\(duzoza_agents VERSION ([0-9.]+)/.exec(
  readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8')
)[1];
const binary = process.argv[2];
if (!binary || !existsSync(binary)) {
  console.error(`e2e: no program at ${binary}`);
  process.exit(2);
}
const home = process.env.HOME;
const settingsFile = join(process.env.XDG_DATA_HOME, 'com.zavuvuzed.duzoza-agents-app', 'settings.json');
const statePath = join(process.env.XDG_CONFIG_HOME, 'com.zavuvuzed.duzoza-agents-app', '.window-state.json');

// Generous waits: these bound a hang, they never judge speed.
const WAIT_MS = 60_000;
// One WebDriver request; starting a session starts the program as well.
const REQUEST_MS = 60_000;
const SESSION_MS = 120_000;

// DUZOZA_E2E_ONLY, a regular expression matched against the names without
// regard to case, runs only the scenarios it names. The shared session's
// scenarios (`shared` below) build on the ones before them in it (a catalog
// chosen, files installed, a restart), so a chosen one runs after every
// scenario of that session before it; the session does not start when none
// of its scenarios is chosen.
const only = process.env.DUZOZA_E2E_ONLY ? new RegExp(process.env.DUZOZA_E2E_ONLY, 'i') : null;
// The shared session's scenario names in the order they run, read from this
// file: each `shared(` call is named by a quoted text of its own.
const sharedNames = [
  ...readFileSync(new URL(import.meta.url), 'utf8').matchAll(/\bshared\(\s*(['"])((?:(?!\1)[^\\]|\\.)*)\1,/g)
].map((match) => match[2].replace(/\\(.)/g, '$1'));
const sharedChosen = (from = 0) => !only || sharedNames.slice(from).some((name) => only.test(name));

// Everything this runner starts, ended on every way out.
const { track, endAll: endChildren } = childProcesses((child) => child.kill('SIGKILL'));
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => {
    console.log(`e2e: stopped by ${signal}`);
    endChildren();
    results.push([`stopped by ${signal}`, false]);
    report();
    process.exit(1);
  });
}

function waitFor(what, probe) {
  return waitForWithin(what, probe, WAIT_MS);
}

class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  request(method, path, body, limit = REQUEST_MS) {
    return webdriverRequest(this.base, method, path, body, limit);
  }

  // `program` is what the driver starts: the program, or a script that runs it.
  async newSession(program = binary) {
    const value = await this.request(
      'POST',
      '/session',
      {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: program, args: [] }
          }
        }
      },
      SESSION_MS
    );
    this.session = value.sessionId;
  }

  async deleteSession() {
    await this.request('DELETE', `/session/${this.session}`, undefined, SESSION_MS);
    this.session = undefined;
  }

  // Runs a function body in the page; a returned promise is awaited.
  async run(body, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, {
      script: body,
      args
    });
  }

  // One message over the page's bridge channel, answered with its envelope.
  async bridge(message) {
    const reply = await this.run(
      `return window.webkit.messageHandlers.duzoza.postMessage(arguments[0])
         .then((r) => (typeof r === 'string' ? JSON.parse(r) : r), (e) => ({ rejected: String(e) }));`,
      message
    );
    return reply;
  }

  invoke(cmd, args = {}) {
    return this.bridge({ kind: 'invoke', id: 1, cmd, args });
  }

  shell(op, args = {}) {
    return this.bridge({ kind: 'shell', id: 1, op, args });
  }

  async setWindowRect(rect) {
    return this.request('POST', `/session/${this.session}/window/rect`, rect);
  }

  // A real click on the first element a CSS selector finds, as the user's pointer would.
  async click(selector) {
    const found = await this.request('POST', `/session/${this.session}/element`, {
      using: 'css selector',
      value: selector
    });
    const element = Object.values(found)[0];
    await this.request('POST', `/session/${this.session}/element/${element}/click`, {});
  }

  // A real press of the primary button at a point of the page (CSS pixels from its
  // top left corner), on whatever is drawn there.
  async clickAt(x, y) {
    await this.request('POST', `/session/${this.session}/actions`, {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 }
          ]
        }
      ]
    });
    await this.request('DELETE', `/session/${this.session}/actions`);
  }

  // Real key presses: each chord is a list of keys pressed in order and released in reverse.
  async press(...chords) {
    const actions = [];
    for (const chord of chords) {
      for (const key of chord) actions.push({ type: 'keyDown', value: key });
      for (const key of [...chord].reverse()) actions.push({ type: 'keyUp', value: key });
    }
    await this.request('POST', `/session/${this.session}/actions`, {
      actions: [{ type: 'key', id: 'keyboard', actions }]
    });
    await this.request('DELETE', `/session/${this.session}/actions`);
  }
}

// WebDriver's code for the Control key.
const CONTROL = '\uE009';

// The driver passes its own environment on to the program it starts; `extraEnv`
// adds to it, an undefined value removing the variable.
async function startDriver(extraEnv = {}) {
  const port = await freePort();
  const env = { ...process.env, ...extraEnv, DUZOZA_AGENTS_AUTOMATION: '1' };
  for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
  const child = track(
    spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'inherit', 'inherit'],
      env
    })
  );
  const driver = new Driver(port);
  await waitFor('WebKitWebDriver', async () => (await driver.request('GET', '/status')) !== undefined);
  return { child, driver };
}

const results = [];
// Prints the closing line (and leaves it for the calling script); returns
// the number of failures.
function report() {
  // A filter that chose nothing would pass without testing anything.
  if (only && results.length === 0) {
    const name = `no scenario matches DUZOZA_E2E_ONLY=${only.source}`;
    results.push([name, false]);
    console.log(`FAIL ${name}`);
  }
  const failed = results.filter(([, ok]) => !ok).length;
  const line = `e2e: ${results.length - failed} passed, ${failed} failed`;
  if (process.env.DUZOZA_E2E_SUMMARY) writeFileSync(process.env.DUZOZA_E2E_SUMMARY, line + '\n');
  console.log(line);
  return failed;
}

// Where the shared session has got to: the index of its next scenario.
let sharedNext = 0;

async function scenario(name, body) {
  if (only && !only.test(name)) return;
  await runScenario(name, body);
}

// A scenario of the shared session: run when it is chosen or a later one of
// the session is.
async function shared(name, body) {
  const index = sharedNames.indexOf(name);
  if (index < 0) throw new Error(`"${name}" is not found as a shared(...) call of this file`);
  sharedNext = index + 1;
  if (sharedChosen(index)) await runScenario(name, body);
}

async function runScenario(name, body) {
  try {
    await body();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (error) {
    results.push([name, false]);
    console.log(`FAIL ${name}\n     ${error.stack ?? error}`);
  }
}

async function waitForPage(driver) {
  await waitFor('the page to render', () =>
    driver.run(`return document.readyState === 'complete' && document.body.innerText.trim().length > 0;`)
  );
}

function readWindowState() {
  return JSON.parse(readFileSync(statePath, 'utf8'));
}

// The stand-in desktop portal, owning its bus name before the program
// starts; it begins with the dark scheme.
async function startPortal() {
  const portal = track(
    spawn(process.env.DUZOZA_E2E_FAKE_PORTAL, [], {
      stdio: ['pipe', 'pipe', 'inherit']
    })
  );
  let output = '';
  portal.stdout.on('data', (chunk) => (output += chunk));
  await waitFor('the fake portal', () => output.includes('ready'));
  return {
    process: portal,
    set(scheme) {
      portal.stdin.write(`${scheme}\n`);
    }
  };
}

// Runs the program on its own (no driver) with extra environment; resolves
// with its exit status and output once it ends, or kills it at the deadline.
// `until`, when given, is checked against the output so far: once it holds,
// the program is asked to close with SIGTERM.
function runAlone(extraEnv, until) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, ...extraEnv };
    for (const [key, value] of Object.entries(env)) if (value === undefined) delete env[key];
    const program = track(spawn(binary, [], { stdio: ['ignore', 'pipe', 'pipe'], env }));
    let stdout = '';
    let stderr = '';
    let asked = false;
    const check = () => {
      if (until && !asked && until(stdout, stderr)) {
        asked = true;
        program.kill('SIGTERM');
      }
    };
    program.stdout.on('data', (chunk) => ((stdout += chunk), check()));
    program.stderr.on('data', (chunk) => ((stderr += chunk), check()));
    const timer = setTimeout(() => {
      program.kill('SIGKILL');
      reject(new Error(`the program did not end within ${WAIT_MS} ms\nstdout: ${stdout}\nstderr: ${stderr}`));
    }, WAIT_MS);
    program.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

const scratch = process.env.DUZOZA_E2E_SCRATCH;
function freshHome(name) {
  const root = join(scratch, name);
  for (const dir of ['.config', '.local/share', '.cache']) mkdirSync(join(root, dir), { recursive: true });
  return {
    root,
    env: {
      HOME: root,
      XDG_CONFIG_HOME: join(root, '.config'),
      XDG_DATA_HOME: join(root, '.local/share'),
      XDG_CACHE_HOME: join(root, '.cache')
    }
  };
}

// Every file under a folder, as paths relative to it, with their contents.
function filesUnder(root) {
  const found = {};
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else found[relative(root, path)] = readFileSync(path, 'utf8');
    }
  };
  walk(root);
  return found;
}

// A real click on the first element of a CSS selector whose text starts with `text`.
async function clickText(driver, selector, text) {
  await waitFor(`${selector} "${text}"`, () =>
    driver.run(
      `document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
       const found = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().startsWith(arguments[1]));
       if (!found) return false;
       found.setAttribute('data-e2e-target', '');
       return true;`,
      selector,
      text
    )
  );
  await driver.click('[data-e2e-target]');
}

const present = (driver, selector) => driver.run(`return !!document.querySelector(arguments[0]);`, selector);

await scenario('without a display the program ends with status 101', async () => {
  const home = freshHome('no-display');
  const outcome = await runAlone({
    ...home.env,
    DISPLAY: undefined,
    WAYLAND_DISPLAY: undefined
  });
  assert.equal(outcome.code, 101, JSON.stringify(outcome));
  assert.match(outcome.stderr, /error while running the application/, outcome.stderr);
});

await scenario('a data folder that cannot be created ends start-up with status 101', async () => {
  const home = freshHome('no-data-dir');
  // A file where the data folder's parent should be: not even root can
  // create a folder below it.
  writeFileSync(join(home.root, 'blocker'), 'not a folder');
  const outcome = await runAlone({
    ...home.env,
    XDG_DATA_HOME: join(home.root, 'blocker')
  });
  assert.equal(outcome.code, 101, JSON.stringify(outcome));
  assert.match(outcome.stderr, /could not create app data dir/, outcome.stderr);
});

await scenario('with the default log filter a warning reaches standard output under its module target', async () => {
  const home = freshHome('bad-settings');
  const data = join(home.env.XDG_DATA_HOME, 'com.zavuvuzed.duzoza-agents-app');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(data, 'settings.json'), '{ not json');
  const warning = /^\S+ warn\S* duzoza_agents_lib::[a-z_:]+: settings: /m;
  const outcome = await runAlone({ ...home.env, DUZOZA_AGENTS_LOG: undefined }, (stdout) => warning.test(stdout));
  assert.match(outcome.stdout, warning, outcome.stdout);
  // SIGTERM closes the window like the user would: a normal end.
  assert.equal(
    outcome.code,
    0,
    JSON.stringify({
      code: outcome.code,
      signal: outcome.signal,
      stderr: outcome.stderr
    })
  );
});

// Whether a process owns the program's name on the private session bus.
function instanceRunning() {
  const reply = spawnSync(
    'gdbus',
    [
      'call',
      '--session',
      '--dest',
      'org.freedesktop.DBus',
      '--object-path',
      '/org/freedesktop/DBus',
      '--method',
      'org.freedesktop.DBus.NameHasOwner',
      'com.zavuvuzed.duzoza-agents-app'
    ],
    { encoding: 'utf8' }
  );
  return reply.status === 0 && reply.stdout.includes('true');
}

await scenario('a second launch raises the first window and ends', async () => {
  const home = freshHome('single-instance');
  const env = { ...process.env, ...home.env, DUZOZA_AGENTS_LOG: 'info' };
  const first = track(spawn(binary, [], { stdio: ['ignore', 'pipe', 'pipe'], env }));
  let firstOutput = '';
  first.stdout.on('data', (chunk) => (firstOutput += chunk));
  const firstEnded = new Promise((resolve) => first.once('exit', (code) => resolve(code)));
  try {
    await waitFor('the first launch to claim the program', () => instanceRunning());
    const second = await runAlone({ ...home.env, DUZOZA_AGENTS_LOG: 'info' });
    assert.equal(second.code, 0, JSON.stringify(second));
    assert.match(second.stdout, /already running; raised the open window/, second.stdout);
    await waitFor('the first window to be raised', () => firstOutput.includes('another launch raised this window'));
  } finally {
    first.kill('SIGTERM');
  }
  assert.equal(await firstEnded, 0);
});

// Thrown to end the shared session once no scenario of it is left to run.
const sessionDone = new Error('no scenario of the shared session is left to run');
const portal = await startPortal();
const { child, driver } = await startDriver();
const wanted = { width: 1000, height: 640 };
try {
  if (!sharedChosen()) throw sessionDone;
  await driver.newSession();
  await waitForPage(driver);

  await shared('window is titled "Duzoza Agents" at its configured size', async () => {
    const info = await driver.shell('automation.windowInfo');
    assert.equal(info.ok, true, JSON.stringify(info));
    assert.equal(info.value.title, 'Duzoza Agents');
    assert.equal(info.value.width, 1100);
    assert.equal(info.value.height, 720);
    assert.equal(info.value.decorated, true);
    assert.equal(info.value.resizable, true);
    assert.equal(info.value.visible, true);
    // Only a developer's own variable turns the web inspector on.
    assert.equal(info.value.inspector, false);
  });

  await shared('the page renders from the compiled-in files', async () => {
    const origin = await driver.run('return location.origin + location.pathname;');
    assert.match(origin, /^duzoza:\/\/localhost\/$/);
    assert.equal(await driver.run('return window.isSecureContext;'), true);
  });

  await shared('an injected inline script and eval are refused by the policy', async () => {
    const outcome = await driver.run(`
      return new Promise((resolve) => {
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
        window.__injected = false;
        const script = document.createElement('script');
        script.textContent = 'window.__injected = true;';
        document.body.appendChild(script);
        let evaluated;
        try { evaluated = eval('1 + 1'); } catch (e) { evaluated = 'refused: ' + e.name; }
        let constructed;
        try { constructed = new Function('return 2')(); } catch (e) { constructed = 'refused: ' + e.name; }
        setTimeout(() => resolve({ injected: window.__injected, evaluated, constructed, violations }), 500);
      });`);
    assert.equal(outcome.injected, false, JSON.stringify(outcome));
    assert.match(String(outcome.evaluated), /^refused/, JSON.stringify(outcome));
    assert.match(String(outcome.constructed), /^refused/, JSON.stringify(outcome));
    assert.ok(
      outcome.violations.some((d) => d.startsWith('script-src')),
      JSON.stringify(outcome)
    );
  });

  await shared('app_version answers the version the build was configured with', async () => {
    assert.deepEqual(await driver.invoke('app_version'), {
      ok: true,
      value: buildVersion
    });
  });

  await shared('an AppError object and the shell refusal texts reach the page', async () => {
    // A path that cannot exist under the private HOME: the body fails with
    // an error object.
    const failed = await driver.invoke('loadout_import', {
      path: join(home, 'no-such-dir', 'Agentfile.json')
    });
    assert.equal(failed.ok, false, JSON.stringify(failed));
    assert.equal(typeof failed.error, 'object', JSON.stringify(failed));
    assert.equal(typeof failed.error.code, 'string', JSON.stringify(failed));

    const refused = await driver.invoke('catalog_detect', {});
    assert.equal(refused.ok, false);
    assert.equal(typeof refused.error, 'string', JSON.stringify(refused));
    assert.match(refused.error, /^invalid args `scan` for command `catalog_detect`: /);

    assert.deepEqual(await driver.invoke('App_version'), {
      ok: false,
      error: 'Command App_version not found'
    });
    assert.deepEqual(await driver.shell('window.close'), {
      ok: false,
      error: 'Command window.close not allowed by ACL'
    });
    // The opener checks the address itself, whatever the page sends.
    assert.deepEqual(await driver.shell('opener.open', { url: 'file:///etc/passwd' }), {
      ok: false,
      error: 'Not allowed to open url file:///etc/passwd'
    });
  });

  // Records every event the shell hands to the page, then lets the page's
  // own delivery run.
  await driver.run(`
      window.__seen = [];
      const deliver = window.__duzoza_emit;
      window.__duzoza_emit = (name, payload, id) => {
        window.__seen.push([name, payload]);
        if (typeof deliver === 'function') return deliver(name, payload, id);
      };`);
  const seenEvents = () =>
    waitFor('the menu event', async () => {
      const events = await driver.run('return window.__seen;');
      return events.length > 0 ? events : undefined;
    });

  await shared('Control+comma sends "menu:settings" to the page', async () => {
    await driver.run('window.__seen.length = 0;');
    const pressed = await driver.shell('automation.activateAccelerator', {
      accelerator: '<Control>comma'
    });
    assert.deepEqual(pressed, { ok: true, value: true });
    assert.deepEqual(await seenEvents(), [['menu:settings', null]]);
  });

  await shared('the Settings and About items send their events to the page', async () => {
    for (const [id, event] of [
      ['duzoza-agents/menu/settings', 'menu:settings'],
      ['duzoza-agents/menu/about', 'menu:about']
    ]) {
      await driver.run('window.__seen.length = 0;');
      const picked = await driver.shell('automation.activateMenuItem', {
        id
      });
      assert.deepEqual(picked, { ok: true, value: null });
      assert.deepEqual(await seenEvents(), [[event, null]]);
    }
  });

  await shared('the page follows the desktop colour scheme', async () => {
    const dark = () => driver.run(`return matchMedia('(prefers-color-scheme: dark)').matches;`);
    await waitFor('the dark scheme', async () => (await dark()) === true);
    portal.set('light');
    await waitFor('the light scheme', async () => (await dark()) === false);
    portal.set('dark');
    await waitFor('the dark scheme again', async () => (await dark()) === true);
  });

  await shared('Control+K opens the palette, and a palette command switches the section', async () => {
    const text = (selector) =>
      driver.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
    // The menu scenarios left About over the settings pane: one Escape closes one
    // layer, the top one first.
    const layers = [
      ['About', '[role=dialog][aria-labelledby="about-heading"]'],
      ['the settings pane', '[role=dialog][aria-label="Settings"]']
    ];
    for (const [name, selector] of layers) {
      if ((await text(selector)) === null) continue;
      await driver.press(['\uE00C']);
      await waitFor(`${name} to go`, async () => (await text(selector)) === null);
    }
    // A first start asks where the catalog lives; the bundled snapshot needs no network.
    if ((await text('.first-run-box')) !== null) {
      await driver.click('.first-run-cards > .first-run-card:nth-child(3) > button');
      await waitFor('the first-run dialog to go', async () => (await text('.first-run-box')) === null);
    }
    assert.equal(await text('[role=dialog][aria-modal="true"]'), null);
    await driver.press([CONTROL, 'k']);
    await waitFor('the palette', async () => (await text('[role=dialog][aria-label="Command palette"]')) !== null);
    // "Open Tools" is the third command of the list.
    await driver.click('#palette-opt-2');
    await waitFor('the Tools section', async () => (await text('.titlebar .title')) === 'Tools');
    assert.equal(await text('[role=dialog][aria-label="Command palette"]'), null);
  });

  await shared('a starter prompt is copied to the desktop clipboard', async () => {
    await driver.click('button[aria-label="Open the Playbook"]');
    await waitFor('the Playbook', () => driver.run(`return !!document.querySelector('.prompt-card button');`));
    const template = await driver.run(`return document.querySelector('.prompt-card .template').textContent;`);
    await driver.click('.prompt-card button');
    await waitFor('the copy to succeed', () =>
      driver.run(`return !!document.querySelector('.prompt-card button[aria-label="Prompt copied"]');`)
    );
    // Paste it back into a field of the page: it went through the desktop's clipboard.
    await driver.press(['\uE00C']);
    await driver.press([CONTROL, 'k']);
    await waitFor('the palette field', () =>
      driver.run(`return document.activeElement?.getAttribute('role') === 'combobox';`)
    );
    await driver.press([CONTROL, 'v']);
    const pasted = await waitFor('the paste', () => driver.run(`return document.activeElement.value || null;`));
    assert.equal(pasted, template);
    await driver.press(['\uE00C']);
  });

  await shared('the Dashboard counts the installs made through the back end', async () => {
    const agents = await driver.invoke('corpus_list');
    assert.equal(agents.ok, true, JSON.stringify(agents).slice(0, 300));
    const [first, second, third] = agents.value.map((agent) => agent.slug);
    const made = [];
    for (const [slug, tool] of [
      [first, 'claudeCode'],
      [second, 'claudeCode'],
      [third, 'codex']
    ]) {
      const reply = await driver.invoke('install_agent', {
        slug,
        tool,
        projectPath: null
      });
      assert.equal(reply.ok, true, JSON.stringify(reply));
      made.push(reply.value);
    }
    // A hand edit of one installed file: that install needs attention.
    writeFileSync(made[0].dest, readFileSync(made[0].dest, 'utf8') + '\nEdited by hand.\n');
    // The Dashboard reads the installs afresh each time it is shown.
    await driver.press([CONTROL, '2']);
    await driver.press([CONTROL, '0']);
    const tiles = await waitFor('the dashboard tiles', async () => {
      const numbers = await driver.run(
        `return [...document.querySelectorAll('.dashboard .tile')].map((t) => [t.querySelector('.caption').textContent, t.querySelector('.number').textContent]);`
      );
      return numbers.some(([caption, n]) => caption === 'Total Installed' && n === '3') ? numbers : undefined;
    });
    assert.deepEqual(
      Object.fromEntries(tiles),
      {
        'agents available': String(agents.value.length),
        'Total Installed': '3',
        'need attention': '1'
      },
      JSON.stringify(tiles)
    );
    const coverage = await driver.run(
      `return [...document.querySelectorAll('.dashboard .bar-row')].map((r) => r.innerText.replace(/\\s+/g, ' ').trim());`
    );
    assert.deepEqual(coverage, ['Claude Code 2', 'Codex 1'], JSON.stringify(coverage));
  });

  await shared('Offline Mode turned on in the Network tab is stored and blocks a catalog refresh', async () => {
    const stored = () => (existsSync(settingsFile) ? JSON.parse(readFileSync(settingsFile, 'utf8')) : {});
    const text = (selector) =>
      driver.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
    await driver.click('button[aria-label="Open Settings"]');
    await driver.click('#settings-tab-network');
    await waitFor('the Network tab', async () => (await text('.settings-panel .switch')) !== null);
    await driver.click('.settings-panel .switch');
    await waitFor('paranoidMode in settings.json', () => stored().paranoidMode === true);
    await waitFor('the offline line', async () => (await text('.settings-panel [role=status]')) !== null);

    await driver.click('#settings-tab-catalog');
    await waitFor('the Catalog tab', async () => (await text('.settings-panel .update-row .pull')) !== null);
    await driver.click('.settings-panel .update-row .pull');
    const notice = await waitFor('the refusal', () =>
      driver.run(
        `return [...document.querySelectorAll('.toast-stack .toast')].map((t) => t.innerText).find((t) => t.includes('Catalog action failed')) ?? null;`
      )
    );
    assert.match(notice, /Offline Mode is on — Catalog refresh is blocked\. Disable it in Settings → Network\./);

    // Back online for what follows.
    await driver.click('#settings-tab-network');
    await waitFor('the Network tab', async () => (await text('.settings-panel .switch')) !== null);
    await driver.click('.settings-panel .switch');
    await waitFor('paranoidMode off in settings.json', () => stored().paranoidMode === false);
    await driver.press(['\uE00C']);
  });

  await shared('navigation away from the interface is refused', async () => {
    await driver.run(`window.__marker = 'still here'; location.href = 'file:///etc/hostname';`);
    await sleep(1000);
    assert.equal(await driver.run('return window.__marker;'), 'still here');
    assert.equal(await driver.run('return window.open("https://example.com/");'), null);
  });

  await shared('the window cannot be made smaller than 800 x 500', async () => {
    await driver.setWindowRect({ width: 300, height: 200 });
    const info = await waitFor('the resize', async () => {
      const reply = await driver.shell('automation.windowInfo');
      return reply.value.width !== 1100 ? reply : undefined;
    });
    assert.equal(info.value.width, 800, JSON.stringify(info));
    assert.equal(info.value.height, 500, JSON.stringify(info));
  });

  if (!sharedChosen(sharedNext)) throw sessionDone;
  // Kept for the second start.
  await driver.run(`localStorage.setItem('duzoza-e2e', 'kept across restarts');`);
  await driver.setWindowRect(wanted);
  await waitFor('the window state to be saved', () => {
    if (!existsSync(statePath)) return false;
    const main = readWindowState().main;
    return main && main.width === wanted.width && main.height === wanted.height;
  });
  // No pause before closing: what the page stored just now must not be lost
  // when the window closes.
  await driver.deleteSession();
  writeFileSync(settingsFile, '{ not json');

  await driver.newSession();
  await waitForPage(driver);

  await shared('local storage survives a restart', async () => {
    assert.equal(await driver.run(`return localStorage.getItem('duzoza-e2e');`), 'kept across restarts');
  });

  await shared('window geometry survives a restart', async () => {
    const info = await driver.shell('automation.windowInfo');
    assert.equal(info.value.width, wanted.width, JSON.stringify(info));
    assert.equal(info.value.height, wanted.height, JSON.stringify(info));
  });

  await shared('Reset to defaults in the Network tab repairs an unreadable settings file', async () => {
    const text = (selector) =>
      driver.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
    await driver.click('button[aria-label="Open Settings"]');
    // The pane's code loads the first time it opens.
    await waitFor('the settings pane', () => present(driver, '#settings-tab-network'));
    await driver.click('#settings-tab-network');
    const notice = await waitFor('the unreadable-settings notice', () => text('.settings-panel [role=alert]'));
    assert.match(notice, /Settings file is unreadable\./);
    assert.match(notice, /settings file is unreadable: /);
    assert.equal(await text('.settings-panel .switch'), null);
    await driver.click('.settings-panel .settings-button.danger');
    await waitFor('the form', async () => (await text('.settings-panel .switch')) !== null);
    const repaired = JSON.parse(readFileSync(settingsFile, 'utf8'));
    assert.equal(repaired.paranoidMode, false, JSON.stringify(repaired));
    await driver.press(['\uE00C']);
  });

  // Claude Code and Codex are present in the private HOME from here on.
  for (const dir of ['.claude', '.codex']) mkdirSync(join(home, dir), { recursive: true });

  await shared(
    'an agent installed from the matrix, edited on disk, shows the edit and is updated with a backup',
    async () => {
      const name = 'Technical Proposal Writer';
      const mine = 'A line of my own, not in the catalog.';
      const pills = () =>
        driver.run(`return [...document.querySelectorAll('.pills .pill')].map((p) => p.title).join('|');`);
      // The page draws after each answer: wait for the element before the click.
      const click = async (selector) => {
        await waitFor(selector, () => present(driver, selector));
        await driver.click(selector);
      };
      await driver.press([CONTROL, '1']);
      await click('input[aria-label="Search agents"]');
      await driver.press(...[...'proposal'].map((key) => [key]));
      await clickText(driver, '.agent-row .open .name', name);
      await waitFor(
        'the detail',
        async () =>
          (await driver.run(`return document.querySelector('aside[aria-label="Agent detail"] h2')?.textContent;`)) ===
          name
      );
      await click('aside[aria-label="Agent detail"] button.install');
      for (const tool of ['Claude Code', 'Codex']) {
        await click(`button.cell[aria-label="Install into ${tool} globally"]`);
        await waitFor(`the install into ${tool}`, () =>
          present(driver, `button.cell[aria-label="Remove from ${tool} globally"]`)
        );
      }
      await clickText(driver, '.modal button', 'Done');
      await waitFor('the pills', async () => (await pills()) === 'Claude Code · In sync|Codex · In sync');

      // Other scenarios installed into Claude Code as well: this agent's own file is the one to edit.
      const listed = await driver.invoke('installs_reconcile', {
        projectRoots: []
      });
      const row = listed.value.find((entry) => entry.name === name && entry.tool === 'claudeCode');
      assert.ok(row && row.state === 'current' && row.dest.startsWith(home), JSON.stringify(listed));
      appendFileSync(row.dest, `${mine}\n`);

      await click('button[title="Rescan tools + installs"]');
      const modified = 'Claude Code · Modified — click to see changes';
      await waitFor('the Modified pill', async () => (await pills()).split('|').includes(modified));
      await click(`.pills .pill[title="${modified}"]`);
      await waitFor('the edited line in the diff', () =>
        driver.run(
          `return [...document.querySelectorAll('.diff-box .line.del .text')].some((e) => e.textContent === arguments[0]);`,
          mine
        )
      );
      await driver.press(['\uE00C']);
      await waitFor('the diff to close', async () => !(await present(driver, '.diff-box')));

      await clickText(driver, '.search-row button', 'Select');
      await click(`input[aria-label="Select ${name}"]`);
      await clickText(driver, '.bulk-bar button', 'With selected');
      await clickText(driver, '.bulk-menu button', 'Update — replace with catalog version');
      // The edit is the user's own work: the update asks first.
      await clickText(driver, '[role=dialog] footer button', 'Replace 1');
      await waitFor('the update', async () => (await pills()) === 'Claude Code · In sync|Codex · In sync');
      assert.ok(!readFileSync(row.dest, 'utf8').includes(mine));

      const backups = join(process.env.XDG_DATA_HOME, 'com.zavuvuzed.duzoza-agents-app', 'backups');
      const kept = Object.values(filesUnder(backups));
      assert.ok(
        kept.some((text) => text.includes(mine)),
        `no backup holds the edit in ${backups}`
      );
      await clickText(driver, '.search-row button', 'Done');

      // Edited again: the pill says so in words, and the detail updates that one install.
      const again = 'A second line of my own.';
      appendFileSync(row.dest, `${again}\n`);
      await click('button[title="Rescan tools + installs"]');
      const words = () =>
        driver.run(
          `return [...document.querySelectorAll('.pills .pill')].map((p) => p.innerText.replace(/\\s+/g, ' ').trim());`
        );
      await waitFor('the word on the pill', async () => (await words()).includes('Claude Code Modified'));
      await clickText(driver, 'aside[aria-label="Agent detail"] .drifted button', 'Update');
      await clickText(driver, '[role=dialog] footer button', 'Replace 1');
      const notice = await waitFor('the notice naming the backup', () =>
        driver.run(
          `return [...document.querySelectorAll('.toast-stack .title')].filter((t) => t.textContent === arguments[0]).map((t) => t.parentElement.innerText)[0] ?? null;`,
          `Updated ${name} · 1 backup kept`
        )
      );
      const named = notice.split('\n').find((line) => line.startsWith(backups));
      assert.ok(named, `the notice names no file in ${backups}: ${notice}`);
      assert.ok(readFileSync(named.trim(), 'utf8').includes(again), `${named} does not hold the second edit`);
      assert.ok(!readFileSync(row.dest, 'utf8').includes(again));
      await waitFor('the pills in sync again', async () => (await pills()) === 'Claude Code · In sync|Codex · In sync');
    }
  );

  await shared('a press beside the install matrix closes it and leaves the section as it was', async () => {
    const title = () => driver.run(`return document.querySelector('.titlebar .title')?.textContent;`);
    const matrixOpen = () => present(driver, '.modal .grid');
    await driver.press([CONTROL, '1']);
    await waitFor('the Agents section', async () => (await title()) === 'Agents');
    await waitFor('the detail', () => present(driver, 'aside[aria-label="Agent detail"] button.install'));
    // Where the sidebar's Tools item is drawn, before the matrix covers it.
    const tools = await driver.run(
      `const item = [...document.querySelectorAll('nav button')].find((b) => b.textContent.trim().startsWith('Tools'));
       const box = item.getBoundingClientRect();
       return [box.left + box.width / 2, box.top + box.height / 2];`
    );
    await driver.click('aside[aria-label="Agent detail"] button.install');
    await waitFor('the install matrix', matrixOpen);
    await driver.clickAt(...tools);
    await waitFor('the matrix to close', async () => !(await matrixOpen()));
    assert.equal(await title(), 'Agents');

    // Beside the box, over the section: the same.
    await driver.click('aside[aria-label="Agent detail"] button.install');
    await waitFor('the install matrix again', matrixOpen);
    const shots = process.env.DUZOZA_E2E_SHOTS;
    if (shots) x11(process.env.DUZOZA_E2E_SCREENSHOT, join(shots, 'matrix-dim.png'));
    const [width, height] = await driver.run('return [window.innerWidth, window.innerHeight];');
    await driver.clickAt(width - 8, height - 8);
    await waitFor('the matrix to close again', async () => !(await matrixOpen()));
    assert.equal(await title(), 'Agents');
  });

  await shared('Control+L shows the activity drawer with the latest entries, then minimises it', async () => {
    const drawer = 'section[aria-label="Activity drawer"]';
    const entries = () => driver.run(`return document.querySelectorAll(arguments[0] + ' .entry').length;`, drawer);
    await driver.press([CONTROL, 'l']);
    await waitFor('the drawer', async () => (await entries()) > 0);
    // The update of the scenario above made a backup, which the drawer offers back.
    const texts = await driver.run(
      `return [...document.querySelectorAll(arguments[0] + ' .entry .text')].map((e) => e.textContent);`,
      drawer
    );
    assert.ok(
      texts.some((text) => text.startsWith('Updated Technical Proposal Writer')),
      JSON.stringify(texts)
    );
    assert.ok(await present(driver, `${drawer} .backup button`), 'no backup is listed in the drawer');
    const shots = process.env.DUZOZA_E2E_SHOTS;
    if (shots) x11(process.env.DUZOZA_E2E_SCREENSHOT, join(shots, 'drawer-open.png'));

    await driver.press([CONTROL, 'l']);
    await waitFor(
      'the minimised bar',
      async () => (await entries()) === 0 && (await present(driver, `${drawer} .last`))
    );
    assert.equal(
      await driver.run(`return document.querySelector(arguments[0] + ' .last').textContent.trim();`, drawer),
      texts[0]
    );
    if (shots) x11(process.env.DUZOZA_E2E_SCREENSHOT, join(shots, 'drawer-minimised.png'));
    await driver.click(`${drawer} button[aria-label="Close"]`);
    await waitFor('the drawer to close', async () => !(await present(driver, drawer)));
  });

  // Project folders of the private HOME.
  const projectDir = (name) => {
    const path = join(home, 'work', name);
    mkdirSync(path, { recursive: true });
    return path;
  };
  const section = async (name) => {
    await clickText(driver, 'nav button', name);
    await waitFor(
      `the ${name} section`,
      async () => (await driver.run(`return document.querySelector('.titlebar .title')?.textContent;`)) === name
    );
  };
  // The folder is registered as the folder picker would, then the page starts again with it.
  const register = async (path) => {
    await driver.run(
      `localStorage.setItem('duzoza-agents:projects:v1', JSON.stringify([arguments[0]])); location.reload();`,
      path
    );
    await waitForPage(driver);
  };
  const openProject = async (name) => {
    await section('Projects');
    await clickText(driver, '.project-card', name);
  };
  const openDeploy = async (name) => {
    await openProject(name);
    await clickText(driver, '.detail-head button', 'Deploy…');
    await clickText(driver, '.deploy-box .item', 'Ship It (Web)');
  };
  const closeDeploy = async () => {
    await driver.press(['\uE00C']);
    await waitFor('the deploy dialog to close', async () => !(await present(driver, '.deploy-box')));
  };
  const cell = async (aria) => {
    await waitFor(`the cell "${aria}"`, () => present(driver, `.tool-cell[aria-label="${aria}"]:not([disabled])`));
    await driver.click(`.tool-cell[aria-label="${aria}"]`);
  };
  const agentFiles = (path) =>
    Object.keys(filesUnder(path))
      .filter((file) => /\.(md|toml)$/.test(file))
      .sort();
  const noProjects = () =>
    waitFor('the empty project list', async () =>
      (await driver.run(`return document.querySelector('.projects')?.textContent ?? '';`)).includes('No projects yet')
    );

  await shared('"Remove from app only" forgets a project and leaves its files', async () => {
    const blog = projectDir('blog');
    await register(blog);
    await openDeploy('blog');
    await cell('Install into Claude Code blog');
    await waitFor('five Claude Code files', () => agentFiles(blog).length === 5);
    const kept = filesUnder(blog);
    await closeDeploy();
    await openProject('blog');
    await driver.click('button[aria-label="Remove project"]');
    await clickText(driver, '[role=dialog] footer button', 'Remove from app only');
    await noProjects();
    assert.deepEqual(filesUnder(blog), kept);
  });

  if (!sharedChosen(sharedNext)) throw sessionDone;
  await driver.deleteSession();

  await driver.newSession();
  await waitForPage(driver);

  await shared('a forgotten project stays gone after a restart', async () => {
    await section('Projects');
    await noProjects();
    assert.deepEqual(JSON.parse(await driver.run(`return localStorage.getItem('duzoza-agents:projects:v1');`)), []);
    const rows = await driver.invoke('installs_reconcile', {
      projectRoots: []
    });
    assert.equal(rows.ok, true, JSON.stringify(rows));
    assert.deepEqual(
      rows.value.filter((row) => row.projectPath !== null),
      []
    );
  });

  await shared('a preset deployed into a project for two tools comes back from its Agentfile', async () => {
    const site = projectDir('site');
    const agentfile = join(scratch, 'Agentfile.json');
    await register(site);
    await openDeploy('site');
    await cell('Install into Claude Code site');
    await waitFor(
      'five Claude Code files',
      () => agentFiles(site).filter((p) => p.startsWith('.claude/')).length === 5
    );
    await cell('Install into Codex site');
    await waitFor('five Codex files', () => agentFiles(site).filter((p) => p.startsWith('.codex/')).length === 5);
    const deployed = filesUnder(site);
    await closeDeploy();

    // The save dialog answers the path a user would pick: the page's channel to the
    // shell is wrapped so that this one service answers here, everything else goes through.
    const wrapped = await driver.run(
      `const real = window.webkit.messageHandlers.duzoza;
       const post = real.postMessage.bind(real);
       const answer = (message) =>
         message.kind === 'shell' && message.op === 'dialog.save'
           ? Promise.resolve({ ok: true, value: arguments[0] })
           : post(message);
       try {
         Object.defineProperty(window, 'webkit', {
           configurable: true,
           value: { messageHandlers: { duzoza: { postMessage: answer } } }
         });
       } catch (error) {}
       if (window.webkit.messageHandlers.duzoza.postMessage === answer) return 'window';
       try {
         Object.defineProperty(real, 'postMessage', { configurable: true, value: answer });
       } catch (error) {}
       // Once nothing holds the handler object, WebKit may collect it and hand out a
       // fresh one without the wrapped method: the page holds it for as long as it runs.
       window.__e2eHeldHandler = real;
       return real.postMessage === answer ? 'handler' : 'none';`,
      agentfile
    );
    assert.notEqual(wrapped, 'none');
    await section('Teams');
    // Export waits until the section has the new installs in its list.
    await clickText(driver, '.section-header button:not([disabled])', 'Export…');
    await waitFor('the Agentfile', () => existsSync(agentfile));
    // Other scenarios may have installed elsewhere; this project's ten are in the file.
    const written = JSON.parse(readFileSync(agentfile, 'utf8')).installs;
    assert.equal(written.filter((entry) => entry.projectPath === site).length, 10, JSON.stringify(written));

    await openDeploy('site');
    await cell('Remove from Claude Code site');
    await waitFor('the Claude Code files to go', () => !agentFiles(site).some((p) => p.startsWith('.claude/')));
    await cell('Remove from Codex site');
    await waitFor('every file to go', () => agentFiles(site).length === 0);
    await closeDeploy();

    // The file reaches the page as a picked file would; nothing installs before the confirmation.
    await section('Teams');
    await driver.run(
      `const input = document.querySelector('input[type=file]');
       const files = new DataTransfer();
       files.items.add(new File([arguments[0]], 'Agentfile.json', { type: 'application/json' }));
       input.files = files.files;
       input.dispatchEvent(new Event('change', { bubbles: true }));`,
      readFileSync(agentfile, 'utf8')
    );
    await clickText(driver, '[role=dialog] footer button:not([disabled])', 'Confirm');
    await waitFor('the restored files', () => agentFiles(site).length === 10);
    assert.deepEqual(filesUnder(site), deployed);
  });

  await driver.deleteSession();
} catch (error) {
  if (error !== sessionDone) {
    results.push(['session', false]);
    console.log(`FAIL session\n     ${error.stack ?? error}`);
  }
} finally {
  child.kill('SIGTERM');
  portal.process.kill('SIGTERM');
}

// One of the interface's translation modules, read from its source: its only
// TypeScript is the type of each exported constant, the English table's
// `satisfies` and its key types, so without those it runs as a plain script.
function interfaceCatalog(code) {
  const source = readFileSync(new URL(`../../ui/src/lib/i18n/${code}.ts`, import.meta.url), 'utf8');
  const script = source
    .replace(/^\} satisfies [^;]+;/gm, '};')
    .replace(/^(?:export )?type [^;]+;/gm, '')
    .replace(/^export const (\w+): [^=]+=/gm, 'var $1 =');
  const context = {};
  vm.runInNewContext(script, context);
  return context;
}

await scenario('under LANG=de_DE.UTF-8 the sidebar and the first-run dialog are in German', async () => {
  const { en } = interfaceCatalog('en');
  const { catalog: de } = interfaceCatalog('de');
  const german = (key) => de[key] ?? en[key];
  // Only LANG names the language; the locale need not be installed on the machine.
  const home = freshHome('german');
  const started = await startDriver({
    ...home.env,
    LANG: 'de_DE.UTF-8',
    LANGUAGE: undefined,
    LC_ALL: undefined,
    LC_MESSAGES: undefined
  });
  try {
    const driver = started.driver;
    await driver.newSession();
    await waitForPage(driver);
    assert.match(await driver.run('return navigator.language;'), /^de\b/i);
    // A fresh home has no catalog yet: the first-run dialog covers the page.
    const dialog = await waitFor('the first-run dialog', () =>
      driver.run(`
        const box = document.querySelector('.first-run-box');
        return box && { label: box.getAttribute('aria-label'), title: box.querySelector('h1').textContent };`)
    );
    assert.deepEqual(dialog, {
      label: german('firstRun.dialogAria'),
      title: german('firstRun.title')
    });
    const sidebar = await driver.run(`
      return {
        lang: document.documentElement.lang,
        name: document.querySelector('nav.sidebar').getAttribute('aria-label'),
        items: [...document.querySelectorAll('nav.sidebar .item .label')].map((label) => label.textContent)
      };`);
    const keys = ['dashboard', 'agents', 'tools', 'teams', 'projects', 'runbooks', 'activity'].map((id) => `nav.${id}`);
    assert.deepEqual(sidebar, {
      lang: 'de',
      name: german('nav.primary'),
      items: keys.map(german)
    });
    // Not English by accident: most of these texts differ between the two.
    assert.notEqual(german('firstRun.title'), en['firstRun.title']);
    assert.notEqual(german('nav.dashboard'), en['nav.dashboard']);
    await driver.deleteSession();
  } finally {
    started.child.kill('SIGTERM');
  }
});

// A catalog clone of the user's own, laid out as many collections are: a
// numbered folder per division, each holding its agents. Returns the number
// of agents written.
const CLONE_DIVISIONS = [
  'engineering',
  'design',
  'marketing',
  'product',
  'finance',
  'sales',
  'support',
  'testing',
  'research',
  'operations',
  'legal',
  'security'
];
function writeClone(root, perDivision) {
  // A body of the length real agents have, so that the lists the page asks
  // for are as long as a real catalog's.
  const body = Array.from(
    { length: 12 },
    (_, n) => `## Part ${n + 1}\n\n${'Works through the task step by step and says what it found. '.repeat(6)}\n`
  ).join('\n');
  CLONE_DIVISIONS.forEach((division, index) => {
    const folder = join(root, `${String(index + 1).padStart(2, '0')}-${division}`);
    mkdirSync(folder, { recursive: true });
    for (let n = 1; n <= perDivision; n++) {
      const name = `${division[0].toUpperCase()}${division.slice(1)} Agent ${n}`;
      writeFileSync(
        join(folder, `${division}-agent-${n}.md`),
        `---\nname: ${name}\ndescription: Helps with ${division} work, part ${n}.\n---\n\n# ${name}\n\n${body}`
      );
    }
  });
  return CLONE_DIVISIONS.length * perDivision;
}

// Rounds of the scenario below: a few in the tier, as many as a hunt for a
// rare fault needs by hand.
const loadRounds = Number(process.env.DUZOZA_E2E_ROUNDS || 3);
// WebKit drops the script context that carries the page's messages to the
// program after ten seconds without one, and makes a new one for the next:
// a quiet spell that long, as a user's pause would be, comes between rounds.
const QUIET_MS = 11_000;

await scenario(
  'a clone of many agents chosen at the first start survives division clicks and catalog switches under load',
  async () => {
    const home = freshHome('large-clone');
    const clone = join(home.root, 'src', 'duzoza-agents');
    const agents = writeClone(clone, 10);
    const started = await startDriver(home.env);
    try {
      const driver = started.driver;
      await driver.newSession();
      await waitForPage(driver);
      const click = async (selector) => {
        await waitFor(selector, () => present(driver, selector));
        await driver.click(selector);
      };
      const text = (selector) =>
        driver.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);
      const noDialog = async () => (await text('[role=dialog][aria-modal="true"]')) === null;

      // The first start: the clone is found in the home folder and chosen.
      await click('.first-run-card-head[aria-expanded]');
      await clickText(driver, '.first-run-card-body button', 'Find a catalog clone');
      await clickText(driver, '.first-run-candidate', clone);
      await waitFor('the first-run dialog to go', async () => (await text('.first-run-box')) === null);

      // Commands the page does not wait for, several at a time, as a busy
      // window sends them: each must be answered once, whatever the page is
      // doing meanwhile. The calls are kept in the page, so a page that was
      // loaded again meanwhile has lost them.
      let posted = 0;
      const burst = async () => {
        posted += await driver.run(
          `const calls = (window.__e2eBurst ??= []);
           const commands = [
             ['corpus_list', {}],
             ['installs_reconcile', { projectRoots: [] }],
             ['tools_list', {}],
             ['corpus_categories', {}],
             ['catalog_status', {}],
             ['settings_get', {}]
           ];
           for (let i = 0; i < 3; i++) {
             for (const [cmd, args] of commands) {
               const call = { cmd, settled: false };
               calls.push(call);
               window.webkit.messageHandlers.duzoza
                 .postMessage({ kind: 'invoke', id: 0, cmd, args })
                 .then(
                   (reply) => Object.assign(call, { settled: true, ok: JSON.parse(reply).ok }),
                   (error) => Object.assign(call, { settled: true, rejected: String(error) })
                 );
             }
           }
           return 3 * commands.length;`
        );
      };
      const burstAnswered = async () => {
        const calls = await waitFor('every call of the bursts to be answered', async () => {
          const seen = await driver.run(`return window.__e2eBurst ?? [];`);
          return seen.every((call) => call.settled) ? seen : undefined;
        });
        assert.equal(calls.length, posted, 'the page lost calls it had sent');
        const wrong = calls.filter((call) => call.rejected !== undefined || typeof call.ok !== 'boolean');
        assert.deepEqual(wrong, [], JSON.stringify(wrong));
        // These read what every catalog has; a switch in between must not fail them.
        const failed = calls.filter((call) => ['tools_list', 'settings_get'].includes(call.cmd) && !call.ok);
        assert.deepEqual(failed, [], JSON.stringify(failed));
        await driver.run(`window.__e2eBurst = [];`);
        posted = 0;
      };

      // The Agents section at its list of divisions.
      const divisionsHome = async () => {
        await driver.press([CONTROL, '1']);
        await waitFor('the Agents section', async () => (await text('.titlebar .title')) === 'Agents');
        if (!(await present(driver, '.picker .division button.open'))) {
          await click('.division-button');
          await clickText(driver, '.division-menu .menu-item', 'All divisions');
        }
        return waitFor('the divisions', async () => {
          const labels = await driver.run(
            `return [...document.querySelectorAll('.picker .division .name')].map((e) => e.textContent.trim());`
          );
          return labels.length > 0 ? labels : undefined;
        });
      };
      // Opens each division in turn with a burst in flight.
      const clickDivisions = async (count) => {
        const labels = await divisionsHome();
        for (const label of labels.slice(0, count)) {
          await burst();
          await clickText(driver, '.picker .division button.open', label);
          await waitFor(`the division ${label}`, async () => {
            const shown = (await text('.division-button'))?.trim();
            if (shown !== label) throw new Error(`the division button reads ${shown}`);
            return true;
          });
          await click('.division-button');
          await clickText(driver, '.division-menu .menu-item', 'All divisions');
          await waitFor('the divisions again', () => present(driver, '.picker .division button.open'));
        }
        return labels;
      };
      // Settings › Catalog, a source chosen there, and the pane closed again
      // once the tab shows it in use.
      const agentsShown = () => text('[data-testid="catalog-agents"]');
      const switchCatalog = async (what, choose, inUse) => {
        await click('button[aria-label="Open Settings"]');
        await click('#settings-tab-catalog');
        await burst();
        await choose();
        await waitFor(what, inUse);
        await driver.press(['\uE00C']);
        await waitFor('the settings pane to close', noDialog);
      };
      const toBundled = () =>
        switchCatalog(
          'the bundled snapshot in use',
          () => clickText(driver, '.source-card', 'Bundled snapshot'),
          async () =>
            (await text('.source-card.active .card-title')) === 'Bundled snapshot' &&
            !['—', String(agents), null].includes((await agentsShown())?.trim() ?? null)
        );
      const toClone = () =>
        switchCatalog(
          'the clone in use',
          async () => {
            if (!(await present(driver, '.candidate'))) {
              await clickText(driver, '.catalog button', 'Find a catalog clone');
            }
            await clickText(driver, '.candidate', clone);
          },
          async () => (await text('.source-card.active')) === null && (await agentsShown())?.trim() === String(agents)
        );

      const cloneLabels = await divisionsHome();
      assert.equal(cloneLabels.length, CLONE_DIVISIONS.length, JSON.stringify(cloneLabels));
      for (let round = 1; round <= loadRounds; round++) {
        if (round > 1) await sleep(QUIET_MS);
        await clickDivisions(CLONE_DIVISIONS.length);
        await burstAnswered();
        await toBundled();
        await clickDivisions(3);
        await toClone();
        await burstAnswered();
        const info = await driver.shell('automation.windowInfo');
        assert.equal(info.ok, true, `round ${round}: ${JSON.stringify(info)}`);
        console.log(`     round ${round} of ${loadRounds}`);
      }
      await driver.deleteSession();
    } finally {
      started.child.kill('SIGTERM');
    }
  }
);

// The program behind a script that writes its process id when it starts
// and its exit status when it ends: the driver's own child is the script,
// which hands the driver's signals on.
function recordedProgram(name) {
  const folder = join(scratch, name);
  mkdirSync(folder, { recursive: true });
  const script = join(folder, 'program');
  writeFileSync(
    script,
    `#!/bin/sh
"${binary}" "$@" &
child=$!
echo $child > "$0.pid"
trap 'kill -TERM $child' TERM INT HUP
while :; do
  wait $child
  status=$?
  kill -0 $child 2>/dev/null || break
done
echo $status > "$0.status"
exit $status
`,
    { mode: 0o755 }
  );
  const read = (suffix) =>
    existsSync(`${script}.${suffix}`) ? readFileSync(`${script}.${suffix}`, 'utf8').trim() : '';
  return { script, pid: () => Number(read('pid')), status: () => read('status') };
}

await scenario('the window closed while many commands are still running ends the program normally', async () => {
  const home = freshHome('close-in-flight');
  for (let n = 1; n <= 20; n++) writeClone(join(home.root, 'src', `duzoza-${n}`), 10);
  const program = recordedProgram('close-in-flight-program');
  const started = await startDriver(home.env);
  try {
    const driver = started.driver;
    await driver.newSession(program.script);
    await waitForPage(driver);
    const pid = await waitFor('the program to start', () => program.pid());
    // Searches of the home folder that take a while, each over many clones:
    // their answers arrive after the window is gone, on the workers that
    // made them. Once the call sent after them is answered, they are all
    // running.
    await driver.run(
      `for (let i = 0; i < 40; i++) {
         window.webkit.messageHandlers.duzoza
           .postMessage({ kind: 'invoke', id: 0, cmd: 'catalog_detect', args: { scan: true } })
           .catch(() => {});
       }`
    );
    assert.equal((await driver.invoke('settings_get')).ok, true);
    process.kill(pid, 'SIGTERM');
    const status = await waitFor('the program to end', () => program.status());
    assert.equal(status, '0', `the program ended with status ${status}`);
  } finally {
    started.child.kill('SIGTERM');
  }
});

// GTK reads the desktop's interface font from its settings file when no
// settings service runs, as here.
function homeWithDesktopFont(name, font) {
  const home = freshHome(name);
  mkdirSync(join(home.root, '.config', 'gtk-3.0'), { recursive: true });
  writeFileSync(join(home.root, '.config', 'gtk-3.0', 'settings.ini'), `[Settings]\ngtk-font-name=${font}\n`);
  return home;
}

await scenario('the page is set in the desktop font, or in sans-serif for a generic name', async () => {
  // The shell hands over the family as GTK names it, installed or not.
  const cases = [
    ['DejaVu Serif 11', '"DejaVu Serif", sans-serif, "Noto Color Emoji"'],
    ['Sans 10', 'sans-serif, sans-serif, "Noto Color Emoji"']
  ];
  for (const [index, [font, expected]] of cases.entries()) {
    const started = await startDriver(homeWithDesktopFont(`desktop-font-${index}`, font).env);
    try {
      const driver = started.driver;
      await driver.newSession();
      await waitForPage(driver);
      assert.equal(await driver.run('return getComputedStyle(document.body).fontFamily;'), expected, font);
      await driver.deleteSession();
    } finally {
      started.child.kill('SIGTERM');
    }
  }
});

// Under a real window manager: the window has one title bar, the page's,
// and still moves, maximises, resizes from its edge and closes, each done
// through the X server as the user's pointer would. The interface language
// comes from LANGUAGE under LANG=C.UTF-8 here, as glibc reads it.
function x11(tool, ...args) {
  const run = spawnSync(tool, args, { encoding: 'utf8', timeout: 10_000 });
  if (run.status !== 0) throw new Error(`${tool} ${args.join(' ')}: ${run.stderr || run.status}`);
  return run.stdout;
}
const cardinals = (text) => (/= ([\d, ]+)$/m.exec(text)?.[1] ?? '').split(',').map((n) => Number(n.trim()));
function desktopEntry() {
  const entry = join(binary, '..', '..', 'share', 'applications', 'com.zavuvuzed.duzoza-agents-app.desktop');
  return Object.fromEntries(
    readFileSync(entry, 'utf8')
      .split('\n')
      .filter((line) => line.includes('='))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)])
  );
}
// A press, a move in two steps with pauses for the window manager to take
// the pointer, and the release, through the X server.
function dragBy([x, y], dx, dy) {
  const at = (part) => [String(Math.round(x + dx * part)), String(Math.round(y + dy * part))];
  x11('xdotool', 'mousemove', String(x), String(y), 'mousedown', '1', 'sleep', '0.4');
  x11('xdotool', 'mousemove', ...at(0.5), 'sleep', '0.2', 'mousemove', ...at(1), 'sleep', '0.4', 'mouseup', '1');
}
const centre = (rect) => [Math.round(rect.x + rect.width / 2), Math.round(rect.y + rect.height / 2)];

await scenario(
  'under a window manager the window has one title bar, and moves, maximises, resizes and closes',
  async () => {
    const manager = track(spawn('xfwm4', ['--replace'], { stdio: ['ignore', 'ignore', 'ignore'] }));
    const home = freshHome('window-manager');
    let started;
    try {
      await waitFor('the window manager', () =>
        /window id # 0x/.test(x11('xprop', '-root', '_NET_SUPPORTING_WM_CHECK'))
      );
      started = await startDriver({
        ...home.env,
        LANG: 'C.UTF-8',
        LANGUAGE: 'de_DE:fr',
        LC_ALL: undefined,
        LC_MESSAGES: undefined
      });
      const driver = started.driver;
      await driver.newSession();
      await waitForPage(driver);
      const info = async () => (await driver.shell('automation.windowInfo')).value;
      const shots = process.env.DUZOZA_E2E_SHOTS;
      const shoot = (name) => shots && x11(process.env.DUZOZA_E2E_SCREENSHOT, join(shots, `${name}.png`));

      // The shell's menu speaks the page's language, which LANGUAGE named;
      // the macOS items are gone.
      assert.match(await driver.run('return navigator.language;'), /^de\b/i);
      const menu = await waitFor('the menu in German', async () => {
        const labels = (await info()).menu;
        return labels.includes('Einstellungen\u2026') ? labels : undefined;
      });
      assert.deepEqual(menu.slice(0, 4), [
        'Duzoza Agents',
        '\u00dcber Duzoza Agents',
        'Einstellungen\u2026',
        'Beenden'
      ]);
      assert.ok(!menu.some((label) => /Hide|Show All|Ausblenden/.test(label)), JSON.stringify(menu));

      // Every key combination of the menu acts on the window with the menu
      // closed, now that it opens from a button instead of a menu bar.
      assert.deepEqual((await info()).accelerators, {
        '<Control>comma': true,
        '<Control>q': true,
        '<Control>m': true,
        '<Control>w': true
      });

      // One X window of the program's class, which the desktop entry names.
      const window = x11('xdotool', 'search', '--onlyvisible', '--class', desktopEntry().StartupWMClass).trim();
      assert.match(window, /^\d+$/, `one visible window, found: ${window}`);
      assert.match(x11('xprop', '-id', window, 'WM_CLASS'), new RegExp(`"${desktopEntry().StartupWMClass}"`));
      // The window manager draws no frame or title of its own; GTK's frame is
      // a shadow around the window, not a bar.
      assert.deepEqual(cardinals(x11('xprop', '-id', window, '_NET_FRAME_EXTENTS')), [0, 0, 0, 0]);
      const [, , shadowTop] = cardinals(x11('xprop', '-id', window, '_GTK_FRAME_EXTENTS'));
      const outer = x11('xwininfo', '-id', window);
      const outerTop = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(outer)[1]);
      let now = await info();
      // Nothing between the top of the window and the page: no menu bar and
      // no title bar of GTK's; the page's own title bar is its first row.
      assert.ok(
        Math.abs(now.page.y - (outerTop + shadowTop)) <= 1,
        JSON.stringify({ page: now.page, outerTop, shadowTop })
      );
      assert.equal(await driver.run(`return document.querySelector('.titlebar').getBoundingClientRect().top;`), 0);
      // The page's own controls end before the shell's begin.
      const pageControlsEnd = await driver.run(
        `return document.querySelector('.titlebar .right').getBoundingClientRect().right;`
      );
      assert.ok(now.page.x + pageControlsEnd <= now.controls.menu.x, JSON.stringify({ pageControlsEnd, now }));
      assert.deepEqual(Object.keys(now.controls).sort(), ['close', 'maximize', 'menu', 'minimize']);
      shoot('wm-light-de');

      // Moved by dragging the page's title bar.
      const grip = [now.page.x + Math.round(now.page.width / 2), now.page.y + 18];
      const before = { x: now.x, y: now.y };
      dragBy(grip, 120, 80);
      now = await waitFor('the window to move', async () => {
        const moved = await info();
        return moved.x !== before.x || moved.y !== before.y ? moved : undefined;
      });
      assert.ok(
        Math.abs(now.x - before.x - 120) <= 4 && Math.abs(now.y - before.y - 80) <= 4,
        JSON.stringify({ before, now })
      );

      // Maximised by a double click on the title bar, restored by its button.
      const bar = [now.page.x + Math.round(now.page.width / 2), now.page.y + 18];
      x11('xdotool', 'mousemove', ...bar.map(String), 'click', '--repeat', '2', '--delay', '80', '1');
      now = await waitFor('the window to maximise', async () => ((await info()).maximized ? info() : undefined));
      assert.match(x11('xprop', '-id', window, '_NET_WM_STATE'), /_NET_WM_STATE_MAXIMIZED_VERT/);
      shoot('wm-maximised');
      x11('xdotool', 'mousemove', ...centre(now.controls.maximize).map(String), 'click', '1');
      now = await waitFor('the window to be restored', async () => ((await info()).maximized ? undefined : info()));

      // Resized from the bottom right corner, in the frame GTK draws around
      // the page.
      const size = { width: now.width, height: now.height };
      const corner = [now.page.x + now.page.width + 3, now.page.y + now.page.height + 3];
      dragBy(corner, 80, 60);
      now = await waitFor('the window to grow', async () => {
        const grown = await info();
        return grown.width > size.width && grown.height > size.height ? grown : undefined;
      });
      assert.ok(
        Math.abs(now.width - size.width - 80) <= 4 && Math.abs(now.height - size.height - 60) <= 4,
        JSON.stringify({ size, now })
      );

      // The menu and GTK's theme follow what the page shows: another
      // language, a theme the user picked, and back to the desktop's.
      await driver.run(`document.documentElement.lang = 'fr';`);
      await waitFor('the menu in French', async () => (await info()).menu.includes('Param\u00e8tres\u2026'));
      await driver.run(
        `localStorage.setItem('duzoza-agents.theme', 'dark'); document.documentElement.setAttribute('data-theme', 'dark');`
      );
      await waitFor('GTK in its dark theme', async () => (await info()).preferDark === true);
      shoot('wm-dark-fr');
      await driver.run(
        `localStorage.setItem('duzoza-agents.theme', 'system'); document.documentElement.setAttribute('data-theme', 'dark');`
      );
      await waitFor('GTK back in the desktop theme', async () => (await info()).preferDark === false);

      // The About view shows the application icon at its full size.
      await driver.shell('automation.activateMenuItem', {
        id: 'duzoza-agents/menu/about'
      });
      const icon = await waitFor('the About icon', () =>
        driver.run(
          `const img = document.querySelector('.about img.logo'); return img && img.complete && img.naturalWidth ? [img.naturalWidth, img.naturalHeight, img.getAttribute('src')] : null;`
        )
      );
      assert.deepEqual(icon.slice(0, 2), [256, 256], JSON.stringify(icon));

      // Closed by its close button: the program ends and keeps its geometry.
      now = await info();
      x11('xdotool', 'mousemove', ...centre(now.controls.close).map(String), 'click', '1');
      await waitFor('the window to close', () => {
        const left = spawnSync('xdotool', ['search', '--onlyvisible', '--class', desktopEntry().StartupWMClass], {
          encoding: 'utf8'
        });
        return left.stdout.trim() === '';
      });
      const saved = JSON.parse(
        readFileSync(join(home.env.XDG_CONFIG_HOME, 'com.zavuvuzed.duzoza-agents-app', '.window-state.json'), 'utf8')
      ).main;
      assert.equal(saved.width, now.width, JSON.stringify(saved));
      assert.equal(saved.maximized, false, JSON.stringify(saved));
      await driver.deleteSession().catch(() => {});
    } finally {
      started?.child.kill('SIGTERM');
      manager.kill('SIGTERM');
    }
  }
);

endChildren();
process.exit(report() === 0 ? 0 : 1);
