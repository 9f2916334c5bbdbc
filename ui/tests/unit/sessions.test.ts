import { describe, expect, it } from 'vitest';
import {
  checklistEyebrow,
  isFullCard,
  missionTitle,
  offersWalkthrough,
  sessionEyebrow,
  sessionServer,
  showChecklist,
  ukEnd,
  zoneLines,
} from '../../src/lib/sessions';
import { installText, radioShown, radioStatusLine, radioTicked, updateText } from '../../src/lib/banners';
import type { Checklist, RadioTranscripts, Server } from '../../src/lib/types';

describe('session cards', () => {
  const NOW = Date.parse('2026-01-11T18:00:00Z');

  it.each([
    [{ title: null, starts_at: '2026-01-11T19:00:00Z' }, "Today's session"],
    [{ title: 'Operation Dawn', starts_at: '2026-01-11T19:00:00Z' }, "Today's session · \u2068Operation Dawn\u2069"],
    [{ title: '', starts_at: '2026-01-11T18:00:00Z' }, 'Session on now'],
    [{ title: 'Op', starts_at: '2026-01-11T17:00:00+00:00' }, 'Session on now · \u2068Op\u2069'],
  ])('%j at 18:00 UTC: %s', (session, eyebrow) => {
    expect(sessionEyebrow(session, NOW)).toBe(eyebrow);
  });

  it('shows Mon beside the Finnish time when London is still on Sunday', () => {
    // 19:00 in London on Sunday 11 January 2026 is 21:00 in Helsinki, same day; 22:30 is past midnight there.
    expect(zoneLines('2026-01-11T19:00:00Z')).toEqual([
      { label: 'Finland', time: '9pm', weekday: null },
      { label: 'UK', time: '7pm', weekday: null },
      { label: 'New York', time: '2pm', weekday: null },
      { label: 'Texas', time: '1pm', weekday: null },
      { label: 'California', time: '11am', weekday: null },
    ]);
    expect(zoneLines('2026-01-11T22:30:00Z')).toEqual([
      { label: 'Finland', time: '12:30am', weekday: 'Mon' },
      { label: 'UK', time: '10:30pm', weekday: null },
      { label: 'New York', time: '5:30pm', weekday: null },
      { label: 'Texas', time: '4:30pm', weekday: null },
      { label: 'California', time: '2:30pm', weekday: null },
    ]);
  });

  it('shows the earlier weekday in America for a start just after midnight in London, in summer time', () => {
    const lines = zoneLines('2026-07-05T23:00:00Z'); // Monday 0:00 in London (BST)
    expect(lines.find((l) => l.label === 'UK')).toEqual({ label: 'UK', time: '12 midnight', weekday: null });
    expect(lines.find((l) => l.label === 'Finland')).toEqual({ label: 'Finland', time: '2am', weekday: null });
    expect(lines.find((l) => l.label === 'California')).toEqual({ label: 'California', time: '4pm', weekday: 'Sun' });
  });

  it('gives the end in London time', () => {
    expect(ukEnd('2026-01-11T22:00:00Z')).toBe('10pm');
    expect(ukEnd('2026-07-05T11:00:00Z')).toBe('12 noon');
  });

  const servers: Server[] = [
    { id: 1, name: 'Alpha', state: 'running' },
    { id: 2, name: 'Bravo', state: 'running' },
  ];

  it.each([
    [1, 1, 'Alpha', true],
    [2, 1, 'Bravo', false],
    [9, 1, null, true],
    [null, 1, null, true],
  ])('a session on server %s with %s selected: server %s, full %s', (serverId, selected, name, full) => {
    const server = sessionServer({ server_id: serverId }, servers);
    expect(server?.name ?? null).toBe(name);
    expect(isFullCard(server, selected)).toBe(full);
  });

  it.each([
    [{ title: 'Dawn', filename: 'dawn.altis.pbo' }, 'Dawn'],
    [{ title: null, filename: 'dawn.altis.pbo' }, 'dawn.altis.pbo'],
    [{ title: '', filename: '' }, 'Mission'],
    [{}, 'Mission'],
  ])('mission %j is titled %s', (mission, title) => {
    expect(missionTitle(mission)).toBe(title);
  });
});

describe('the getting-started card', () => {
  const items = [
    { key: 'arma', label: 'Install Arma 3', done: true },
    { key: 'walkthrough', label: 'Play the walkthrough', done: false },
    { key: 'sessions', label: 'Attend sessions', done: false },
  ];

  it.each([
    [{ recruit: true, items }, true],
    [{ recruit: true, graduated: true, items }, false],
    [{ recruit: false, items }, false],
    [{ recruit: true, items: [] }, false],
    [{ recruit: true }, false],
    [null, false],
  ])('%j shown: %s', (checklist, shown) => {
    expect(showChecklist(checklist as Checklist | null)).toBe(shown);
  });

  it('counts the items done', () => {
    expect(checklistEyebrow({ recruit: true, items })).toBe('Getting started · 1 of 3 done');
  });

  it.each([
    [7, [7], false, true],
    [7, [1], false, false],
    [null, [7], false, false],
    [7, [7], true, false],
  ])('training server %s among %j, walkthrough done %s: offered %s', (training, ids, done, offered) => {
    const checklist = { recruit: true, items: items.map((i) => (i.key === 'walkthrough' ? { ...i, done } : i)) };
    const servers = ids.map((id) => ({ id, name: `S${id}`, state: 'running' }));
    expect(offersWalkthrough(checklist, training, servers)).toBe(offered);
  });
});

describe('the update banner', () => {
  const release = { version: '1.4.0', auto: true, url: 'https://example.invalid/d' };

  it.each([
    [true, 'Sorvik', 'Please update:', ' \u2068Sorvik\u2069 asked players to move to Orvex Launcher \u20681.4.0\u2069 (you have 1.0.0).'],
    [true, '', 'Please update:', ' Your community asked players to move to Orvex Launcher \u20681.4.0\u2069 (you have 1.0.0).'],
    [false, 'Sorvik', 'Update available:', ' Orvex Launcher \u20681.4.0\u2069 (you have 1.0.0).'],
  ])('requested %s by %s', (requested, community, bold, rest) => {
    expect(updateText(release, requested, community, '1.0.0')).toEqual({ bold, rest });
  });

  it.each([
    [0, 'Downloading… 0%'],
    [99, 'Downloading… 99%'],
    [100, 'Installing…'],
  ])('install at %d%%: %s', (percent, text) => {
    expect(installText(percent)).toBe(text);
  });
});

describe('radio transcripts', () => {
  const record = (fields: Partial<RadioTranscripts>): RadioTranscripts => ({
    available: true,
    orvex_enabled: true,
    consent: true,
    verified: true,
    notice_seen: true,
    in_game: true,
    plugin_connected: true,
    sent: 0,
    error: null,
    ...fields,
  });

  it.each([
    [{ verified: false, consent: false }, 'Waiting for your Steam account to be linked (join a server once).'],
    [{ consent: false, notice_seen: false }, 'Off. Nothing is kept or sent.'],
    [{ consent: null, notice_seen: false }, 'Not sending yet: choose below.'],
    [{ in_game: false }, 'On. Sends your radio calls while you play on a server.'],
    [{ plugin_connected: false }, "On, but TeamSpeak isn't running with Orvex's plugin. Press Play to set it up."],
    [{ sent: 1 }, 'On and sending (1 radio call so far).'],
    [{ sent: 0 }, 'On and sending (0 radio calls so far).'],
    [{ sent: 12 }, 'On and sending (12 radio calls so far).'],
  ])('%j reads %s', (fields, line) => {
    expect(radioStatusLine(record(fields))).toBe(line);
  });

  it.each([
    [{}, true, false, true],
    [{ notice_seen: false }, true, true, false],
    [{ available: false, notice_seen: false }, false, false, false],
    [{ orvex_enabled: false, notice_seen: false }, false, false, false],
  ])('%j: settings %s, banner %s, ticked %s', (fields, inSettings, inBanner, ticked) => {
    expect(radioShown(record(fields), false)).toBe(inSettings);
    expect(radioShown(record(fields), true)).toBe(inBanner);
    expect(radioTicked(record(fields))).toBe(ticked);
  });

  it('unticks the box for an unanswered notice, and without a record shows nothing', () => {
    expect(radioTicked(record({ consent: null, notice_seen: false }))).toBe(false);
    expect(radioTicked(record({ consent: null, notice_seen: true }))).toBe(true);
    expect(radioTicked(record({ consent: false }))).toBe(false);
    expect(radioShown(null, false)).toBe(false);
  });

  it('keeps the later of the two notice_seen members, as the core writes them', () => {
    const parsed = JSON.parse('{"available":true,"orvex_enabled":true,"notice_seen":false,"notice_seen":true}');
    expect(radioShown(parsed, true)).toBe(false);
  });
});
