// Session cards and the getting-started checklist.
import { clockTime, isolate, weekday, type Instant } from './format';
import type { Checklist, ChecklistItem, Server, Session, SessionMission } from './types';

export const TIME_ZONES: { label: string; zone: string }[] = [
  { label: 'Finland', zone: 'Europe/Helsinki' },
  { label: 'UK', zone: 'Europe/London' },
  { label: 'New York', zone: 'America/New_York' },
  { label: 'Texas', zone: 'America/Chicago' },
  { label: 'California', zone: 'America/Los_Angeles' },
];

const UK = 'Europe/London';

export function hasStarted(startsAt: Instant, now: number): boolean {
  return new Date(startsAt).getTime() <= now;
}

export function sessionEyebrow(session: Pick<Session, 'title' | 'starts_at'>, now: number): string {
  const head = hasStarted(session.starts_at, now) ? 'Session on now' : "Today's session";
  return session.title ? `${head} · ${isolate(session.title)}` : head;
}

export interface ZoneLine {
  label: string;
  time: string;
  weekday: string | null;
}

// The start in each zone, with the weekday where it isn't the UK's.
export function zoneLines(startsAt: Instant): ZoneLine[] {
  const ukDay = weekday(startsAt, UK);
  return TIME_ZONES.map(({ label, zone }) => {
    const day = weekday(startsAt, zone);
    return { label, time: clockTime(startsAt, zone), weekday: day === ukDay ? null : day };
  });
}

export function ukEnd(endsAt: Instant): string {
  return clockTime(endsAt, UK);
}

export function sessionServer(session: Pick<Session, 'server_id'>, servers: Server[]): Server | null {
  if (session.server_id === null || session.server_id === undefined) return null;
  return servers.find((s) => s.id === session.server_id) ?? null;
}

// Full cards show the missions; a session on another listed server gets a compact card.
export function isFullCard(server: Server | null, selectedServerId: number | null): boolean {
  return !server || server.id === selectedServerId;
}

export function missionTitle(mission: SessionMission): string {
  return mission.title || mission.filename || 'Mission';
}

export function checklistItems(checklist: Checklist | null | undefined): ChecklistItem[] {
  return Array.isArray(checklist?.items) ? checklist.items : [];
}

export function showChecklist(checklist: Checklist | null | undefined): boolean {
  return !!checklist && checklist.recruit === true && checklist.graduated !== true && checklistItems(checklist).length > 0;
}

export function checklistEyebrow(checklist: Checklist): string {
  const items = checklistItems(checklist);
  return `Getting started · ${items.filter((i) => i.done).length} of ${items.length} done`;
}

// The walkthrough offer: the training server is listed and its item isn't done.
export function offersWalkthrough(
  checklist: Checklist,
  trainingServerId: number | null | undefined,
  servers: Server[],
): boolean {
  if (trainingServerId === null || trainingServerId === undefined) return false;
  if (!servers.some((s) => s.id === trainingServerId)) return false;
  return !checklistItems(checklist).some((i) => i.key === 'walkthrough' && i.done);
}
