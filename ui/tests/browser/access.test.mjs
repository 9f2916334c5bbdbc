// Keyboard, screen-reader and first-impression journeys of the welcome screen and the header,
// in Chromium against the built page.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { info, PLAYER, signedIn, startReplies, status } from '../support/records.js';
import { closeChecked, harnessForFile, Window } from './harness.mjs';

const BASE = 'https://panel.sorvik.example';

let win;

const harness = harnessForFile();

beforeEach(() => {
  win = new Window(harness.server);
});

afterEach(() => closeChecked(win));

const core = (appState, more = []) => startReplies(appState, more);

const button = (name) => win.page.getByRole('button', { name, exact: true });
const tab = (name) => win.page.getByRole('tab', { name, exact: true });
const visible = async (locator) => (await locator.count()) > 0 && (await locator.first().isVisible());

// What the keyboard is on: the focused element's role or tag and its accessible text.
async function focused() {
  return await win.page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return '(nothing)';
    const shown = el.cloneNode(true);
    for (const hidden of shown.querySelectorAll('[aria-hidden="true"]')) hidden.remove();
    const label = el.getAttribute('aria-label') || (el.labels?.[0]?.textContent ?? '') || shown.textContent || '';
    return `${el.getAttribute('role') || el.tagName.toLowerCase()}: ${label.trim()}`;
  });
}

async function focusIs(expected) {
  await win.until(async () => (await focused()) === expected, `focus on "${expected}" (now "${await focused()}")`);
}

// WCAG's contrast ratio of a control's text on its own background.
async function contrastOf(locator) {
  return await locator.evaluate((el) => {
    const style = getComputedStyle(el);
    const rgb = (text) => text.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = ([r, g, b]) => {
      const lin = (c) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const [a, b] = [luminance(rgb(style.color)), luminance(rgb(style.backgroundColor))];
    return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
  });
}

describe('the welcome screen', () => {
  const saved = status({ base_url: BASE, community: 'Sorvik' });

  it('starts on the address field, moves to the sign-in button, then to Cancel while the browser is out', async () => {
    await win.open(
      core(status(), [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['save_url', { ok: null }],
        ['app_state', { ok: status() }, { ok: saved }],
        ['sign_in', { error: { kind: 'cancelled', message: 'cancelled' }, gate: 'browser' }],
        ['cancel_sign_in', { ok: null }],
      ]),
    );
    await focusIs('input: Community address');
    await win.page.keyboard.type('panel.sorvik.example');
    await win.page.keyboard.press('Enter');
    await focusIs('button: Sign in with Sorvik');
    await win.page.keyboard.press('Enter');
    await focusIs('button: Cancel');
    await win.page.keyboard.press('Enter');
    await win.until(async () => (await win.callCount('cancel_sign_in')) === 1, 'cancel_sign_in');
    await win.open_gate('browser');
    await focusIs('button: Sign in with Sorvik');
  });

  it('keeps the sign-in button away while the status reloads after a sign-in, so only one sign-in starts', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { ok: PLAYER }],
        ['app_state', { ok: saved }, { ok: signedIn(BASE), gate: 'reload' }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await win.page.getByText('Signed in. Loading your community…', { exact: true }).waitFor();
    await win.until(async () => (await win.callCount('app_state')) === 2, 'the reload');
    assert.equal(await visible(button('Sign in with Sorvik')), false);
    await win.open_gate('reload');
    await tab('Servers').waitFor();
    assert.equal(await win.callCount('sign_in'), 1);
  });

  it('offers the sign-in button again when the reload after a sign-in does not lead on', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { ok: PLAYER }],
        ['app_state', { ok: saved }, { error: { kind: 'error', message: 'no state' } }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await button('Sign in with Sorvik').waitFor();
    assert.equal(await win.callCount('app_state'), 2);
  });

  it('says a checking Continue button is busy', async () => {
    await win.open(
      core(status(), [['check_url', { ok: { base_url: BASE, info: info({ enabled: false }) }, gate: 'check' }]]),
    );
    assert.equal(await button('Continue').getAttribute('aria-busy'), 'false');
    await button('Continue').click();
    await win.until(async () => (await button('Continue').getAttribute('aria-busy')) === 'true', 'busy');
    await win.open_gate('check');
    await win.until(async () => (await button('Continue').getAttribute('aria-busy')) === 'false', 'no longer busy');
  });

  it('gives the primary buttons text of AA contrast on the accent', async () => {
    await win.open(core(status()));
    assert.ok((await contrastOf(button('Continue'))) >= 4.5, `Continue: ${await contrastOf(button('Continue'))}`);
    await win.open(core(saved, [['check_url', { ok: { base_url: BASE, info: info() } }]]));
    const signIn = button('Sign in with Sorvik');
    assert.ok((await contrastOf(signIn)) >= 4.5, `Sign in: ${await contrastOf(signIn)}`);
  });
});

describe('the header', () => {
  it('starts on the selected tab and moves between tabs with the arrows, Home and End', async () => {
    await win.open(core(signedIn(BASE)));
    await focusIs('tab: Servers');
    const selected = async () => {
      const names = [];
      for (const name of ['Servers', 'Tracker', 'Settings'])
        if ((await tab(name).getAttribute('aria-selected')) === 'true') names.push(name);
      return names.join();
    };
    const steps = [
      ['ArrowRight', 'Tracker'],
      ['ArrowRight', 'Settings'],
      ['ArrowRight', 'Servers'],
      ['ArrowLeft', 'Settings'],
      ['Home', 'Servers'],
      ['End', 'Settings'],
    ];
    for (const [key, name] of steps) {
      await win.page.keyboard.press(key);
      await focusIs(`tab: ${name}`);
      assert.equal(await selected(), name, key);
      assert.equal(await tab(name).getAttribute('tabindex'), '0');
    }
    assert.equal(await tab('Servers').getAttribute('tabindex'), '-1');
  });

  it('moves into the account menu when it opens and back to its button on Escape', async () => {
    await win.open(core(signedIn(BASE)));
    await button(PLAYER.name).click();
    await focusIs('menuitem: Sign out');
    await win.page.keyboard.press('ArrowDown');
    await focusIs('menuitem: Sign out');
    await win.page.keyboard.press('Escape');
    await win.page.getByRole('menu').waitFor({ state: 'detached' });
    await focusIs(`button: ${PLAYER.name}`);
  });
});
