// The Tracker tab: which sessions have a live tracker to open, and where.
import type { Session } from './types';

export const TRACKER_LEAD_MS = 3_600_000;

// The session page's address with "/tracker" after "/sessions/{number}"; none for any other page.
export function trackerLink(url: string | null | undefined): string | null {
  if (!url) return null;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (!/\/sessions\/\d+\/?$/.test(parsed.pathname)) return null;
  parsed.pathname = `${parsed.pathname.replace(/\/$/, '')}/tracker`;
  parsed.search = '';
  parsed.hash = '';
  return parsed.toString();
}

function instant(text: string | null | undefined): number | null {
  if (!text) return null;
  const value = Date.parse(text);
  return Number.isNaN(value) ? null : value;
}

// Sessions starting within the hour or already running, until they are no longer shown.
export function trackerSessions(sessions: Session[], now: number): { session: Session; link: string }[] {
  const listed: { session: Session; link: string }[] = [];
  for (const session of sessions) {
    const link = trackerLink(session.url);
    if (!link) continue;
    const start = instant(session.starts_at);
    if (start === null || start - now > TRACKER_LEAD_MS) continue;
    const end = instant(session.shown_until) ?? instant(session.ends_at);
    if (end !== null && now >= end) continue;
    listed.push({ session, link });
  }
  return listed;
}
