// Drives the built page in Debian's Chromium with the fake core behind the shell's page script.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';
import { installFakeCore } from '../support/fake_core.js';
import { shellPageScript } from '../support/shell_script.js';
import { startPageServer } from './server.mjs';

export const CHROMIUM = process.env.ORVEX_CHROMIUM || '/usr/bin/chromium';
export const DIST = fileURLToPath(new URL('../../dist', import.meta.url));
const CONTRACT = JSON.parse(readFileSync(fileURLToPath(new URL('../../../contract/commands.json', import.meta.url)), 'utf8'));
const SHELL_SCRIPT = shellPageScript();
const WAIT_MS = 60_000; // generous: a loaded two-core machine is slow, and a pass never waits this long

// Records what the page should never produce: policy violations and uncaught errors.
function watchScript() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

function initScript(scripts) {
  return [
    `(${installFakeCore.toString()})(window, ${JSON.stringify(CONTRACT)});`,
    `for (const [name, ...outcomes] of ${JSON.stringify(scripts)}) window.__fakeCore.script(name, ...outcomes);`,
    `(${watchScript.toString()})();`,
    SHELL_SCRIPT,
  ].join('\n');
}

const UI = fileURLToPath(new URL('../..', import.meta.url));

function newestSource(path) {
  const info = statSync(path);
  if (!info.isDirectory()) return info.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newestSource(join(path, name))));
}

// The tests judge the page that ships, so they refuse a build older than its sources.
function checkBuildIsCurrent() {
  const built = join(DIST, 'index.html');
  if (!existsSync(built)) throw new Error(`${DIST} has no page: run "npm run build" in ${UI}`);
  const sources = ['src', 'public', 'index.html', 'vite.config.ts', 'package-lock.json'].map((p) => join(UI, p));
  const newest = Math.max(...sources.filter((p) => existsSync(p)).map(newestSource));
  if (newest > statSync(built).mtimeMs) {
    throw new Error(`the page in ${DIST} is older than its sources: run "npm run build" in ${UI}`);
  }
}

export async function startHarness() {
  if (!existsSync(CHROMIUM)) throw new Error(`Chromium is missing at ${CHROMIUM}: install the package chromium`);
  checkBuildIsCurrent();
  const server = await startPageServer(DIST);
  return { server };
}

// The page server for a file's journeys: started before the first, closed after the last.
export function harnessForFile() {
  const harness = {};
  before(async () => {
    Object.assign(harness, await startHarness());
  });
  after(async () => {
    await harness.server?.close();
  });
  return harness;
}

// One launcher window: a fresh browser profile; each open() is a start of the program with the
// core scripted as given, sharing the profile's local storage with earlier starts.
export class Window {
  // options.timezoneId: the player's time zone (the machine's own when left out).
  constructor(server, options = {}) {
    this.server = server;
    this.timezoneId = options.timezoneId;
    this.profile = mkdtempSync(join(tmpdir(), 'orvex-page-'));
    this.context = null;
    this.page = null;
    this.problems = [];
    this.console = [];
  }

  async launch() {
    this.context = await chromium.launchPersistentContext(this.profile, {
      executablePath: CHROMIUM,
      headless: true,
      viewport: { width: 1180, height: 760 },
      ...(this.timezoneId ? { timezoneId: this.timezoneId } : {}),
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
      ],
    });
    for (const page of this.context.pages()) await page.close();
  }

  // options.clock: 'install' puts the page's timers under the test's control from the start;
  // options.now fixes the page's Date at that instant (timers keep running).
  async open(scripts, options = {}) {
    if (!this.context) await this.launch();
    if (this.page) await this.page.close();
    const page = await this.context.newPage();
    if (options.clock === 'install') await page.clock.install(options.now ? { time: options.now } : {});
    else if (options.now) await page.clock.setFixedTime(options.now);
    this.page = page;
    page.setDefaultTimeout(WAIT_MS);
    page.on('console', (msg) => {
      this.console.push(msg.text());
      if (msg.type() === 'error') this.problems.push(`console: ${msg.text()}`);
    });
    page.on('pageerror', (error) => this.problems.push(`page error: ${error.message}`));
    await page.addInitScript({ content: initScript(scripts) });
    const response = await page.goto(this.server.url);
    this.policyHeader = response?.headers()['content-security-policy'] ?? null;
    return page;
  }

  // The core's side, from the test.
  async script(name, ...outcomes) {
    await this.page.evaluate(([n, o]) => window.__fakeCore.script(n, ...o), [name, outcomes]);
  }
  async open_gate(gate) {
    await this.page.evaluate((g) => window.__fakeCore.open(g), gate);
  }
  async emit(event, payload) {
    await this.page.evaluate(([e, p]) => window.__fakeCore.emit(e, p), [event, payload]);
  }
  async calls(name) {
    return await this.page.evaluate((n) => window.__fakeCore.calls(n), name);
  }
  async names() {
    return await this.page.evaluate(() => window.__fakeCore.names());
  }
  async refusals() {
    return await this.page.evaluate(() => window.__fakeCore.refusals());
  }
  async violations() {
    return await this.page.evaluate(() => window.__violations);
  }
  async storage(key) {
    return await this.page.evaluate((k) => localStorage.getItem(k), key);
  }

  // Waits until `check` (run in the test) returns a truthy value.
  async until(check, what) {
    const deadline = Date.now() + WAIT_MS;
    let last;
    for (;;) {
      try {
        last = await check();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${String(last)})`);
      await new Promise((r) => setTimeout(r, 50));
    }
  }

  async callCount(name) {
    return (await this.calls(name)).length;
  }

  // Everything that must hold after any journey: no refused or unscripted call, no policy
  // violation, no console error or uncaught error.
  async clean() {
    const refusals = this.page ? await this.refusals() : [];
    const violations = this.page ? await this.violations() : [];
    const reports = this.page ? (await this.calls('log_ui_error')).map((c) => JSON.stringify(c.args)) : [];
    const shown = this.page ? await this.page.evaluate(() => document.documentElement.outerHTML) : '';
    return { refusals, violations, problems: this.problems.slice(), said: [...this.console, ...reports, shown] };
  }

  async close() {
    await this.context?.close();
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// Ends a journey's window after checking what must hold after any journey; a console error
// passes only when it holds one of `expectedProblems`, and with `secret` no text shown or
// logged may hold it.
export async function closeChecked(win, { secret, expectedProblems = [] } = {}) {
  try {
    const { refusals, violations, problems, said } = await win.clean();
    if (secret) assert.deepEqual(said.filter((t) => t.includes(secret)), [], 'the settings secret shown or logged');
    assert.deepEqual(refusals, [], 'calls the core would refuse, or that nobody scripted');
    assert.deepEqual(violations, [], 'security policy violations');
    const unexpected = problems.filter((p) => !expectedProblems.some((e) => p.includes(e)));
    assert.deepEqual(unexpected, [], 'console errors and uncaught errors');
  } finally {
    await win.close();
  }
}
