// Formats every view shares.

const FSI = '\u2068';
const PDI = '\u2069';

// The characters that end a paragraph (bidi class B), and with it every isolate and embedding
// open in it. A segment separator (a tab) ends none, so it stays.
const PARAGRAPH_END = /[\n\r\u001c-\u001e\u0085\u2029]/u;

// Outside text (a name, a path) set inside the page's own sentence, isolated so that whatever
// bidirectional controls it holds turn only itself around, never the page's words beside it. An
// isolate it leaves open is closed, and a closing mark of its own that would end this isolate
// early (and so let the rest of it out) is dropped: it closes nothing in the text alone either.
// A paragraph end would close this isolate too, so it becomes a space: a name is one line, and
// its words stay apart as a line break in running text would show them.
export function isolate(text: string): string {
  let open = 0;
  let out = '';
  for (const c of text) {
    if (PARAGRAPH_END.test(c)) {
      out += ' ';
      continue;
    }
    if (c === '\u2066' || c === '\u2067' || c === FSI) open += 1;
    else if (c === PDI) {
      if (open === 0) continue;
      open -= 1;
    }
    out += c;
  }
  return FSI + out + PDI.repeat(open) + PDI;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value.toFixed(unit === 0 ? 0 : 1)} ${UNITS[unit]}`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatSize(bytesPerSecond)}/s`;
}

export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return `${Math.ceil(seconds)} s`;
  if (seconds < 3600) return `${Math.ceil(seconds / 60)} min`;
  return `${(seconds / 3600).toFixed(1)} h`;
}

export type Instant = Date | string | number;

function toDate(instant: Instant): Date {
  return instant instanceof Date ? instant : new Date(instant);
}

function zonedParts(instant: Instant, timeZone?: string): { hour: number; minute: number } {
  const parts = new Intl.DateTimeFormat('en-US', {
    timeZone,
    hour: 'numeric',
    minute: 'numeric',
    hourCycle: 'h23',
  }).formatToParts(toDate(instant));
  const get = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? '0');
  return { hour: get('hour') % 24, minute: get('minute') };
}

// 7pm, 7:30pm, 12:30am, "12 noon", "12 midnight"; the player's own zone when none is named.
export function clockTime(instant: Instant, timeZone?: string): string {
  const { hour, minute } = zonedParts(instant, timeZone);
  if (minute === 0 && hour === 12) return '12 noon';
  if (minute === 0 && hour === 0) return '12 midnight';
  const hour12 = hour % 12 === 0 ? 12 : hour % 12;
  const minutes = minute === 0 ? '' : `:${String(minute).padStart(2, '0')}`;
  return `${hour12}${minutes}${hour < 12 ? 'am' : 'pm'}`;
}

export function weekday(instant: Instant, timeZone?: string): string {
  return new Intl.DateTimeFormat('en-US', { timeZone, weekday: 'short' }).format(toDate(instant));
}
