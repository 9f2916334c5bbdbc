// The built page's files and the security policy it is served with.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { status } from '../support/records.js';
import { DIST, harnessForFile, Window } from './harness.mjs';

const harness = harnessForFile();

describe('the built page', () => {
  it('is one entry page, one script, one style sheet, the fonts and the logo', () => {
    const paths = [...harness.server.files.keys()].sort();
    const rest = paths.filter((p) => !/^\/assets\/(dm-sans|rajdhani)-/.test(p));
    assert.equal(rest.length, 4, rest.join(', '));
    assert.ok(rest.includes('/index.html'));
    assert.ok(rest.includes('/logo.svg'));
    assert.equal(rest.filter((p) => /^\/assets\/index-[\w-]+\.js$/.test(p)).length, 1, rest.join(', '));
    assert.equal(rest.filter((p) => /^\/assets\/index-[\w-]+\.css$/.test(p)).length, 1, rest.join(', '));
    const fonts = paths.filter((p) => /^\/assets\/(dm-sans|rajdhani)-/.test(p)).map((p) => p.replace(/-[\w-]{8}(\.woff2?)$/, '$1'))
      .sort();
    assert.deepEqual(fonts, [
      '/assets/dm-sans-latin-ext-wght-normal.woff2',
      '/assets/dm-sans-latin-wght-normal.woff2',
      '/assets/rajdhani-latin-500-normal.woff',
      '/assets/rajdhani-latin-500-normal.woff2',
      '/assets/rajdhani-latin-600-normal.woff',
      '/assets/rajdhani-latin-600-normal.woff2',
      '/assets/rajdhani-latin-700-normal.woff',
      '/assets/rajdhani-latin-700-normal.woff2',
    ]);
  });

  it('has exactly one module script, the style sheet, and no inline script or style', () => {
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    assert.equal(scripts.length, 1);
    assert.match(scripts[0][1], /type="module"/);
    assert.match(scripts[0][1], /src="\/assets\/index-[\w-]+\.js"/);
    assert.equal(scripts[0][2].trim(), '');
    assert.doesNotMatch(html, /<style\b/);
    assert.doesNotMatch(html, /\son\w+=/);
    assert.match(html, /<link rel="stylesheet"[^>]*href="\/assets\/index-[\w-]+\.css"/);
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<meta charset="utf-8"/i);
    assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1"/);
    assert.match(html, /<title>Orvex Launcher<\/title>/);
    assert.match(html, /<div id="app"><\/div>/);
  });

  it('names no address outside the page in its style sheet and script', () => {
    for (const [path, bytes] of harness.server.files) {
      if (!/\.(css|html)$/.test(path)) continue;
      assert.doesNotMatch(bytes.toString('utf8'), /url\(\s*["']?(https?:)?\/\//, path);
    }
  });

  it('has a square 1024 logo', () => {
    const svg = harness.server.files.get('/logo.svg').toString('utf8');
    assert.match(svg, /viewBox="0 0 1024 1024"/);
  });
});

describe('the security policy', () => {
  it("is the shell's policy with the script's hash, and the page runs under it", async () => {
    const win = new Window(harness.server);
    try {
      await win.open([
        ['take_join_link', { ok: null }],
        ['app_state', { ok: status() }],
      ]);
      assert.equal(win.policyHeader, harness.server.policy);
      assert.match(win.policyHeader, /script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='/);
      assert.match(win.policyHeader, /^default-src 'self'; /);
      await win.page.getByText('Choose your community').waitFor();
      assert.deepEqual(await win.violations(), []);
      assert.deepEqual(win.problems, []);
    } finally {
      await win.close();
    }
  });

  it('is enforced: an inline script and a request to the network are refused', async () => {
    const win = new Window(harness.server);
    try {
      await win.open([
        ['take_join_link', { ok: null }],
        ['app_state', { ok: status() }],
      ]);
      await win.page.getByText('Choose your community').waitFor();
      const outcome = await win.page.evaluate(async () => {
        const s = document.createElement('script');
        s.textContent = 'window.__inline = 1';
        document.body.append(s);
        let fetched = 'allowed';
        try {
          await fetch('https://panel.sorvik.example/api/launcher/v1/info');
        } catch {
          fetched = 'refused';
        }
        return { inline: window.__inline ?? null, fetched };
      });
      assert.deepEqual(outcome, { inline: null, fetched: 'refused' });
      await win.until(async () => (await win.violations()).length >= 2, 'two violations');
      const violations = await win.violations();
      assert.ok(violations.some((v) => v.startsWith('script-src')), violations.join(' | '));
      assert.ok(violations.some((v) => v.startsWith('connect-src')), violations.join(' | '));
    } finally {
      await win.close();
    }
  });
});
