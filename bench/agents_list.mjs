// The Agents list on the built page, in Debian's Chromium, with a stand-in shell
// that answers from a made-up catalog: once with as many agents as the bundled
// catalog holds (the baseline) and once with 10,000 agents and 2,000 install rows.
// For each it prints the time from a click on a division to its rows on screen,
// the time from each keystroke in the search field to the next paint, and the
// page's memory, then the large run's figures as ratios of the baseline's.
//
//   node bench/agents_list.mjs
import { createServer } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const page = join(root, 'ui', 'build');
const chromiumPath = '/usr/bin/chromium';
if (!existsSync(join(page, 'index.html')) || !existsSync(chromiumPath)) {
  console.log('agents list: skipped (no built page in ui/build, or no /usr/bin/chromium)');
  process.exit(0);
}
const { chromium } = createRequire(join(root, 'ui', 'package.json'))('playwright-core');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2'
};

function serve() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
    let file = normalize(join(page, path));
    if (!file.startsWith(page) || !existsSync(file) || statSync(file).isDirectory()) file = join(page, 'index.html');
    response.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const DIVISIONS = ['engineering', 'design', 'marketing', 'product', 'sales', 'support', 'testing', 'academic'];
const WORDS = ['careful', 'rapid', 'quiet', 'bold', 'precise', 'curious', 'patient', 'sharp'];
const STATES = ['current', 'current', 'current', 'outdated', 'modified', 'foreign', 'removed'];
const TOOLS = ['claudeCode', 'codex', 'cursor', 'geminiCli'];

// Half of the agents in the first division: the list the click opens is long.
function catalog(agents, rows) {
  const list = Array.from({ length: agents }, (_, i) => ({
    slug: `agent-${i}`,
    name: `${WORDS[i % WORDS.length]} agent ${i}`,
    description: `Works on ${DIVISIONS[i % DIVISIONS.length]} problems, number ${i}.`,
    category: i % 2 === 0 ? DIVISIONS[0] : DIVISIONS[1 + (i % (DIVISIONS.length - 1))],
    emoji: null,
    color: null,
    vibe: `A ${WORDS[(i * 3) % WORDS.length]} vibe`,
    body: ''
  }));
  const categories = DIVISIONS.map((slug) => ({
    slug,
    label: slug[0].toUpperCase() + slug.slice(1),
    icon: 'Code',
    color: '#3B82F6',
    count: 0
  }));
  const installs = Array.from({ length: rows }, (_, i) => {
    const slug = `agent-${(i * 7) % agents}`;
    return {
      slug,
      name: slug,
      tool: TOOLS[i % TOOLS.length],
      scope: 'user',
      projectPath: null,
      dest: `/home/u/${slug}-${i}.md`,
      state: STATES[i % STATES.length],
      updateKind: null,
      tracked: true
    };
  });
  return { corpus_list: list, corpus_categories: categories, installs_reconcile: installs };
}

// Runs in the page before its scripts: the shell's message handler, answering at once.
function fakeShell(replies) {
  const answers = {
    catalog_configured: true,
    tools_list: [],
    tool_versions: [],
    settings_get: {},
    catalog_source_get: null,
    ...replies
  };
  window.webkit = {
    messageHandlers: {
      duzoza: {
        postMessage(message) {
          const name = message.kind === 'invoke' ? message.cmd : message.op;
          let envelope;
          if (message.kind === 'invoke')
            envelope =
              name in answers ? { ok: true, value: answers[name] } : { ok: false, error: `Command ${name} not found` };
          else envelope = { ok: true, value: name === 'event.listen' ? 1 : null };
          return new Promise((resolve) => setTimeout(() => resolve(envelope), 0));
        }
      }
    }
  };
}

// The proportional set size of the browser's renderer processes, from /proc: only
// the measured page is open when it is read.
async function rendererMemory(browser) {
  const session = await browser.newBrowserCDPSession();
  const { processInfo } = await session.send('SystemInfo.getProcessInfo');
  await session.detach();
  let total = 0;
  for (const { type, id } of processInfo) {
    if (type !== 'renderer') continue;
    try {
      const pss = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${id}/smaps_rollup`, 'utf8'));
      if (pss) total += Number(pss[1]) * 1024;
    } catch {
      // The process ended meanwhile.
    }
  }
  return total;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const QUERY = 'agent 1';

async function measure(browser, origin, agents, rows) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
  await context.addInitScript({ content: `(${fakeShell.toString()})(${JSON.stringify(catalog(agents, rows))});` });
  const tab = await context.newPage();
  const cdp = await context.newCDPSession(tab);
  await tab.goto(origin);
  const first = tab.getByRole('button', { name: /^Engineering/ }).first();
  await first.waitFor({ timeout: 60000 });

  // Click to the first painted frame that holds agent rows.
  const opened = await tab.evaluate(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        const check = () => {
          if (document.querySelector('.agent-row')) requestAnimationFrame(() => resolve(performance.now() - start));
          else requestAnimationFrame(check);
        };
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim().startsWith('Engineering')).click();
        requestAnimationFrame(check);
      })
  );

  // Each keystroke: from its keydown to the frame painted after the list changed.
  const field = tab.getByLabel('Search agents');
  await field.focus();
  await tab.evaluate(() => {
    window.__keys = [];
    const input = document.querySelector('input[aria-label="Search agents"]');
    input.addEventListener(
      'keydown',
      () => {
        const start = performance.now();
        requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - start), 0));
      },
      { capture: true }
    );
  });
  for (const [index, key] of [...QUERY].entries()) {
    await tab.keyboard.press(key === ' ' ? 'Space' : key);
    await tab.waitForFunction((n) => window.__keys.length > n, index);
  }
  const keys = await tab.evaluate(() => window.__keys);

  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const { nodes } = await cdp.send('Memory.getDOMCounters');
  const drawn = await tab.locator('.agent-row').count();
  const resident = await rendererMemory(browser);
  await context.close();
  return { opened, keyMedian: median(keys), keyMax: Math.max(...keys), heap: usedSize, nodes, drawn, resident };
}

const server = await serve();
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--no-sandbox', '--disable-gpu']
});
try {
  const bundled = await measure(browser, origin, 56, 12);
  const large = await measure(browser, origin, 10000, 2000);
  const ms = (value) => `${value.toFixed(1)} ms`;
  const mib = (value) => `${(value / 1048576).toFixed(1)} MiB`;
  for (const [label, run] of [
    ['56 agents (baseline)', bundled],
    ['10,000 agents, 2,000 rows', large]
  ]) {
    console.log(
      `${label}: rows visible ${ms(run.opened)}; keystroke median ${ms(run.keyMedian)}, worst ${ms(run.keyMax)}; ` +
        `JS heap ${mib(run.heap)}, renderer ${mib(run.resident)}, ${run.nodes} DOM nodes, ${run.drawn} rows drawn`
    );
  }
  const ratio = (a, b) => `${(a / b).toFixed(2)}x`;
  console.log(
    `ratio 10,000 / baseline: rows visible ${ratio(large.opened, bundled.opened)}, keystroke ${ratio(large.keyMedian, bundled.keyMedian)}, ` +
      `JS heap ${ratio(large.heap, bundled.heap)}, renderer ${ratio(large.resident, bundled.resident)}, DOM nodes ${ratio(large.nodes, bundled.nodes)}`
  );
  console.log(
    `goals: rows within 300 ms ${large.opened <= 300 ? 'met' : 'missed'}; keystrokes under 50 ms ${large.keyMax < 50 ? 'met' : 'missed'}; ` +
      `renderer memory at most 1.3x ${large.resident <= 1.3 * bundled.resident ? 'met' : 'missed'}`
  );
} finally {
  await browser.close();
  server.close();
}
