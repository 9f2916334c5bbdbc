import { describe, expect, it } from 'vitest';
import { trackerLink, trackerSessions } from '../../src/lib/tracker';
import type { Session } from '../../src/lib/types';

describe('tracker links', () => {
  it.each([
    ['https://panel.sorvik.example/sessions/42', 'https://panel.sorvik.example/sessions/42/tracker'],
    ['https://panel.sorvik.example/sessions/42/', 'https://panel.sorvik.example/sessions/42/tracker'],
    ['https://panel.sorvik.example/sessions/42/?tab=2#top', 'https://panel.sorvik.example/sessions/42/tracker'],
    ['https://panel.sorvik.example:8443/x/sessions/7', 'https://panel.sorvik.example:8443/x/sessions/7/tracker'],
    ['https://panel.sorvik.example/events/42', null],
    ['https://panel.sorvik.example/sessions/abc', null],
    ['https://panel.sorvik.example/sessions/42/edit', null],
    ['https://panel.sorvik.example/sessions/', null],
    ['not a url', null],
    ['', null],
    [null, null],
  ])('%s gives %s', (url, link) => {
    expect(trackerLink(url)).toBe(link);
  });
});

describe('sessions on the Tracker tab', () => {
  const NOW = Date.parse('2026-01-11T18:00:00Z');
  const at = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();
  const session = (id: number, fields: Partial<Session>): Session => ({
    id,
    title: null,
    starts_at: at(0),
    ends_at: null,
    shown_until: null,
    url: `https://panel.sorvik.example/sessions/${id}`,
    ...fields,
  });

  it.each([
    ['starting in 59 minutes', session(1, { starts_at: at(59) }), true],
    ['starting in exactly an hour', session(1, { starts_at: at(60) }), true],
    ['starting in 61 minutes', session(1, { starts_at: at(61) }), false],
    ['running, without an end', session(1, { starts_at: at(-90) }), true],
    ['running until later', session(1, { starts_at: at(-90), ends_at: at(30) }), true],
    ['ended', session(1, { starts_at: at(-90), ends_at: at(-1) }), false],
    ['ending now', session(1, { starts_at: at(-90), ends_at: at(0) }), false],
    ['past its shown_until though ends_at is later', session(1, { starts_at: at(-90), ends_at: at(60), shown_until: at(-5) }), false],
    ['shown until later though it ended', session(1, { starts_at: at(-90), ends_at: at(-30), shown_until: at(30) }), true],
    ['without a tracker', session(1, { url: 'https://panel.sorvik.example/events/1' }), false],
    ['without a page', session(1, { url: null }), false],
  ])('a session %s is listed: %s', (_, s, listed) => {
    expect(trackerSessions([s], NOW).length).toBe(listed ? 1 : 0);
  });

  it('keeps the order and gives each its link', () => {
    const listed = trackerSessions([session(3, {}), session(9, { url: null }), session(2, {})], NOW);
    expect(listed.map((l) => [l.session.id, l.link])).toEqual([
      [3, 'https://panel.sorvik.example/sessions/3/tracker'],
      [2, 'https://panel.sorvik.example/sessions/2/tracker'],
    ]);
  });
});
