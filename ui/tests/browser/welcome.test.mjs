// The welcome journey and the shell around it, in Chromium against the built page.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, describe, it } from 'node:test';
import { info, PLAYER, RADIO_KEY, server, serversReply, signedIn, startReplies, status, DEFAULT_URL } from '../support/records.js';
import { closeChecked, harnessForFile, Window } from './harness.mjs';

const BASE = 'https://panel.sorvik.example';
const CANCELLED = { kind: 'cancelled', message: 'cancelled' };

let win;
// Journeys that provoke an error on purpose list what they expect here.
let expectedProblems;

const harness = harnessForFile();

beforeEach(async () => {
  win = new Window(harness.server);
  expectedProblems = [];
});

afterEach(() => closeChecked(win, { secret: RADIO_KEY, expectedProblems }));

// The replies every start needs; `more` adds or replaces entries.
const core = (appState, more = []) =>
  startReplies(appState, [['servers', { ok: serversReply([server(1, 'Alpha'), server(2, 'Bravo')]) }], ...more]);

const button = (name) => win.page.getByRole('button', { name, exact: true });
const text = (t) => win.page.getByText(t, { exact: true });
const visible = async (locator) => (await locator.count()) > 0 && (await locator.first().isVisible());
const field = () => win.page.getByLabel('Community address');

async function mode() {
  return await win.page.locator('[data-mode]').getAttribute('data-mode');
}

describe('first start', () => {
  it('offers the default address in community mode, with Continue usable until only blanks are left', async () => {
    await win.open(core(status()));
    await text('Choose your community').waitFor();
    assert.equal(await mode(), 'community');
    assert.equal(await field().inputValue(), DEFAULT_URL);
    assert.equal(await field().getAttribute('placeholder'), DEFAULT_URL);
    assert.equal(await field().getAttribute('spellcheck'), 'false');
    assert.equal(await field().getAttribute('autocomplete'), 'off');
    assert.equal(await button('Continue').isEnabled(), true);
    assert.equal(await visible(button('Back')), false);
    assert.equal(await visible(text('v1.0.0')), true);
    await field().fill('   ');
    assert.equal(await button('Continue').isDisabled(), true);
    await field().fill('');
    assert.equal(await button('Continue').isDisabled(), true);
    await field().fill(' panel.sorvik.example ');
    assert.equal(await button('Continue').isEnabled(), true);
  });

  it('shows the spinner while the status is unknown', async () => {
    await win.open(core(status(), [['app_state', { ok: status(), gate: 'status' }]]));
    await win.page.getByRole('status').waitFor();
    assert.equal(await visible(text('Choose your community')), false);
    await win.open_gate('status');
    await text('Choose your community').waitFor();
  });
});

describe('community mode', () => {
  for (const [name, shown] of [
    ['Sorvik', "\u2068Sorvik\u2069 hasn't turned on the player launcher yet."],
    ['', "This community hasn't turned on the player launcher yet."],
  ]) {
    it(`refuses a community with the launcher turned off (name "${name}") and saves nothing`, async () => {
      await win.open(
        core(status(), [['check_url', { ok: { base_url: BASE, info: info({ name, enabled: false }) } }]]),
      );
      await field().fill('panel.sorvik.example');
      await button('Continue').click();
      await text(shown).waitFor();
      assert.deepEqual(
        (await win.calls('check_url')).map((c) => c.args),
        [{ url: 'panel.sorvik.example' }],
      );
      assert.equal(await win.callCount('save_url'), 0);
      assert.equal(await mode(), 'community');
      assert.equal(await button('Continue').isEnabled(), true);
    });
  }

  it('shows the message of a failed check and stays', async () => {
    await win.open(
      core(status(), [['check_url', { error: { kind: 'error', message: "couldn't reach https://nope.example" } }]]),
    );
    await field().fill('nope.example');
    await button('Continue').click();
    await text("couldn't reach https://nope.example").waitFor();
    assert.equal(await mode(), 'community');
    assert.equal(await win.callCount('save_url'), 0);
  });

  it('saves the normalised address and moves to sign-in mode', async () => {
    const after = status({ base_url: BASE, community: 'Sorvik' });
    await win.open(
      core(status(), [
        ['check_url', { ok: { base_url: BASE, info: info() }, gate: 'check' }],
        ['save_url', { ok: after }],
        ['app_state', { ok: status() }, { ok: after }],
      ]),
    );
    await field().fill('panel.sorvik.example/');
    await button('Continue').click();
    await win.until(async () => (await button('Continue').isDisabled()) && (await win.page.locator('form .spinner').count()) === 1, 'checking');
    await win.open_gate('check');
    await text('Sign in with Sorvik').waitFor();
    assert.equal(await mode(), 'signin');
    assert.deepEqual((await win.calls('save_url')).map((c) => c.args), [{ url: BASE }]);
    assert.equal(await visible(win.page.getByRole('heading', { name: 'Sorvik' })), true);
    assert.equal(await visible(text(BASE)), true);
    assert.equal(await visible(button('Change community')), true);
    const names = await win.names();
    assert.deepEqual(names.slice(names.indexOf('check_url')), ['check_url', 'save_url', 'app_state']);
  });

  it('goes straight to the shell when a sign-in is already stored for the saved address', async () => {
    await win.open(
      core(status(), [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['save_url', { ok: signedIn(BASE) }],
        ['app_state', { ok: status() }, { ok: signedIn(BASE) }],
      ]),
    );
    await button('Continue').click();
    await text(PLAYER.name).waitFor();
    assert.equal(await visible(text('Sign in with Sorvik')), false);
    assert.ok((await win.callCount('servers')) >= 1);
  });
});

describe('sign-in mode', () => {
  const saved = status({ base_url: BASE, community: 'Sorvik' });

  it('asks the community about itself and labels the button as it says', async () => {
    await win.open(core(saved, [['check_url', { ok: { base_url: BASE, info: info({ name: 'Sorvik Ops', sso_label: 'Continue with Sorvik ID' }) } }]]));
    await button('Continue with Sorvik ID').waitFor();
    assert.equal(await visible(win.page.getByRole('heading', { name: 'Sorvik Ops' })), true);
    assert.deepEqual((await win.calls('check_url')).map((c) => c.args), [{ url: BASE }]);
    assert.equal(await visible(win.page.getByRole('alert')), false);
  });

  it('falls back to "Sign in" and warns when the community has no sign-in label', async () => {
    await win.open(core(saved, [['check_url', { ok: { base_url: BASE, info: info({ sso_label: null }) } }]]));
    await text("This community hasn't set up sign-in for the launcher yet.").waitFor();
    assert.equal(await button('Sign in').isEnabled(), true);
  });

  it('keeps the stored name when the community cannot be asked', async () => {
    await win.open(core(saved, [['check_url', { error: { kind: 'error', message: "couldn't reach x" } }]]));
    await button('Sign in').waitFor();
    await win.until(async () => (await win.callCount('check_url')) === 1, 'the check');
    assert.equal(await visible(win.page.getByRole('heading', { name: 'Sorvik' })), true);
    assert.equal(await visible(win.page.getByRole('alert')), false);
  });

  it('a cancelled sign-in shows no message and offers the button again', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { error: CANCELLED, gate: 'browser' }],
        ['cancel_sign_in', { ok: null }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await text('Finish signing in in your browser…').waitFor();
    assert.equal(await visible(button('Sign in with Sorvik')), false);
    await button('Cancel').click();
    await win.until(async () => (await win.callCount('cancel_sign_in')) === 1, 'cancel_sign_in');
    await win.open_gate('browser');
    await button('Sign in with Sorvik').waitFor();
    assert.equal(await visible(win.page.getByRole('alert')), false);
  });

  it('a failed sign-in shows its message and the button again', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { error: { kind: 'error', message: 'sign-in was rejected: HTTP 500 Internal Server Error' } }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await text('sign-in was rejected: HTTP 500 Internal Server Error').waitFor();
    assert.equal(await button('Sign in with Sorvik').isEnabled(), true);
  });

  it('a successful sign-in leads into the shell with the player', async () => {
    await win.open(
      core(saved, [
        ['check_url', { ok: { base_url: BASE, info: info() } }],
        ['sign_in', { ok: PLAYER }],
        ['app_state', { ok: saved }, { ok: signedIn(BASE) }],
      ]),
    );
    await button('Sign in with Sorvik').click();
    await text(PLAYER.name).waitFor();
    assert.equal(await visible(win.page.getByRole('tab', { name: 'Servers' })), true);
    assert.equal(await win.page.getByRole('tab', { name: 'Servers' }).getAttribute('aria-selected'), 'true');
    const names = await win.names();
    const after = names.slice(names.indexOf('sign_in') + 1);
    assert.deepEqual(after.slice(0, 2), ['app_state', 'servers']);
    assert.ok(after.includes('me'));
    assert.ok(await win.storage('orvex.lastServers'));
  });

  it('"Change community" switches to community mode with the saved address', async () => {
    await win.open(core(saved, [['check_url', { ok: { base_url: BASE, info: info() } }]]));
    await button('Change community').click();
    await text('Choose your community').waitFor();
    assert.equal(await field().inputValue(), BASE);
    assert.equal(await visible(button('Back')), false);
  });
});

describe('the shell', () => {
  it('shows the community, the tabs and the account, and changes community with Back', async () => {
    await win.open(core(signedIn(BASE)));
    await text(PLAYER.name).waitFor();
    assert.equal(await visible(text('Sorvik')), true);
    assert.equal(await win.page.locator('header [title="Orvex Launcher"]').count(), 1);
    assert.equal(await visible(button('Help')), false);
    await win.page.getByRole('tab', { name: 'Settings' }).click();
    assert.equal(await win.page.getByRole('tab', { name: 'Settings' }).getAttribute('aria-selected'), 'true');
    await button('Community').click();
    await button('Change community').click();
    await text('Choose your community').waitFor();
    assert.equal(await field().inputValue(), BASE);
    await button('Back').click();
    await text(PLAYER.name).waitFor();
    assert.equal(await visible(text('Choose your community')), false);
    assert.equal(await win.callCount('save_url'), 0);
  });

  it('offers help when the community names a help page', async () => {
    await win.open(
      core(signedIn(BASE), [
        ['servers', { ok: serversReply([server(1, 'Alpha')], { help_url: 'https://help.sorvik.example/launcher' }) }],
        ['open_url', { ok: null }],
      ]),
    );
    await button('Help').click();
    await win.until(async () => (await win.callCount('open_url')) === 1, 'open_url');
    assert.deepEqual((await win.calls('open_url')).map((c) => c.args), [{ url: 'https://help.sorvik.example/launcher' }]);
  });

  it('shows community texts as text, never as markup', async () => {
    const name = '<img src=x onerror="window.__pwned=1"><b>Bold</b>';
    await win.open(
      core(signedIn(BASE, { community: name, player: { id: 1, name: '<i>Kes</i>', avatar: null } }), [
        ['servers', { ok: serversReply([], { community: name }) }],
      ]),
    );
    await text(name).waitFor();
    await text('<i>Kes</i>').waitFor();
    assert.equal(await win.page.locator('header b, header i, header img[src="x"]').count(), 0);
    assert.equal(await win.page.evaluate(() => window.__pwned ?? null), null);
  });

  it("shows the player's picture, or the first letter of the name", async () => {
    const avatar = 'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/%3E';
    await win.open(core(signedIn(BASE, { player: { id: 1, name: 'Kestrel', avatar } })));
    await text('Kestrel').waitFor();
    assert.equal(await win.page.locator('header img.avatar').getAttribute('src'), avatar);
    await win.open(core(signedIn(BASE, { player: null })));
    await text('Signed in').waitFor();
    assert.equal(await visible(win.page.locator('header .letter', { hasText: '?' })), true);
  });

  it('closes the account menu with Escape and with a press outside it', async () => {
    await win.open(core(signedIn(BASE)));
    const note = win.page.locator('.menu .note');
    await button(PLAYER.name).click();
    assert.equal(await note.textContent(), 'Signed in to \u2068Sorvik\u2069');
    await win.page.keyboard.press('Escape');
    await note.waitFor({ state: 'detached' });
    await button(PLAYER.name).click();
    await note.waitFor();
    await win.page.mouse.click(600, 500);
    await note.waitFor({ state: 'detached' });
  });

  it('signs out back to the welcome screen and removes the stored server list', async () => {
    const signedOut = status({ base_url: BASE, community: 'Sorvik' });
    await win.open(
      core(signedIn(BASE), [
        ['sign_out', { ok: signedOut }],
        ['check_url', { ok: { base_url: BASE, info: info() } }],
      ]),
    );
    await win.until(() => win.storage('orvex.lastServers'), 'the stored list');
    await button(PLAYER.name).click();
    await win.page.getByRole('menuitem', { name: 'Sign out' }).click();
    await button('Sign in with Sorvik').waitFor();
    assert.equal(await win.storage('orvex.lastServers'), null);
    assert.equal(await win.callCount('sign_out'), 1);
  });

  it('a failed sign-out leaves the shell as it was', async () => {
    await win.open(core(signedIn(BASE), [['sign_out', { error: { kind: 'error', message: "couldn't reach x" } }]]));
    await button(PLAYER.name).click();
    await win.page.getByRole('menuitem', { name: 'Sign out' }).click();
    await win.until(async () => (await win.callCount('sign_out')) === 1, 'sign_out');
    await text(PLAYER.name).waitFor();
    assert.ok(await win.storage('orvex.lastServers'));
    assert.equal(await win.callCount('log_ui_error'), 0);
  });

  it('a restart shows the stored community before the server list answers', async () => {
    await win.open(core(signedIn(BASE), [['servers', { ok: serversReply([server(1, 'Alpha')], { community: 'Sorvik Rangers' }) }]]));
    await text('Sorvik Rangers').waitFor();
    await win.open(core(signedIn(BASE), [['servers', { ok: serversReply([server(1, 'Alpha')]), gate: 'servers' }]]));
    await text('Sorvik Rangers').waitFor();
    await win.open_gate('servers');
    await win.until(async () => visible(text('Sorvik')), 'the refreshed name');
  });

  it('finishing the setup leads into the shell', async () => {
    const before = signedIn(BASE, { setup_version: 0 });
    await win.open(
      core(before, [
        ['finish_setup', { ok: signedIn(BASE) }],
        ['app_state', { ok: before }, { ok: before }, { ok: signedIn(BASE) }],
      ]),
    );
    await button('Skip setup').click();
    await win.page.getByRole('tab', { name: 'Servers' }).waitFor();
    assert.equal(await win.callCount('finish_setup'), 1);
  });
});

describe("the page's own errors", () => {
  it('reports a script error with its stack, and an unhandled framework rejection, to the log', async () => {
    // Chromium itself reports the unhandled rejections.
    expectedProblems = ['boom from a test', 'Command x not found', 'page error: Object'];
    await win.open(core(status()));
    await text('Choose your community').waitFor();
    await win.page.evaluate(() => {
      setTimeout(() => {
        throw new Error('boom from a test');
      });
      Promise.reject({ kind: 'error', message: 'a view handles this' });
      Promise.reject('Command x not found');
    });
    await win.until(async () => (await win.callCount('log_ui_error')) === 2, 'two reports');
    const messages = (await win.calls('log_ui_error')).map((c) => c.args.message);
    assert.ok(messages.some((m) => m.startsWith('boom from a test\n') && m.includes('Error: boom from a test')), messages.join(' | '));
    assert.ok(messages.includes('Command x not found'), messages.join(' | '));
  });
});
