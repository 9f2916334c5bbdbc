import { describe, expect, it } from 'vitest';
import { updateText } from '../../src/lib/banners';
import { isolate } from '../../src/lib/format';
import { fileLine, launchedLine } from '../../src/lib/servers';
import { sessionEyebrow } from '../../src/lib/sessions';
import type { SyncProgress } from '../../src/lib/types';

const RLO = '\u202e';
const BIDI = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;
// Every character of bidi class B (paragraph separators) and of class S (segment separators).
const PARAGRAPH_ENDS = ['\n', '\r', '\u001c', '\u001d', '\u001e', '\u0085', '\u2029'];
const SEGMENT_ENDS = ['\t', '\u000b', '\u001f'];
const hex = (c: string) => `U+${c.codePointAt(0)!.toString(16).padStart(4, '0')}`;

// The page's own words of a sentence: each isolate taken out whole (the outermost first
// initiator to its matching closing mark), or null when one is left open. A paragraph end
// ends every isolate open, so what follows it is the page's again.
function ownWords(sentence: string): string | null {
  let out = '';
  let depth = 0;
  for (const c of sentence) {
    if (PARAGRAPH_ENDS.includes(c)) {
      depth = 0;
      out += c;
    } else if (c === '\u2066' || c === '\u2067' || c === '\u2068') depth += 1;
    else if (c === '\u2069') {
      if (depth === 0) return null;
      depth -= 1;
    } else if (depth === 0) out += c;
  }
  return depth === 0 ? out : null;
}

function sync(fields: Partial<SyncProgress>): SyncProgress {
  return {
    server_id: 1, phase: 'downloading', paused: false, verify: false, bytes_total: 1, bytes_done: 0,
    current_file: null, current_files: [], streams: 1, error: null, mods: [], ...fields,
  };
}

describe('outside names inside the page sentences', () => {
  // Names that would turn the words after them around, or close an isolate early to let the
  // rest of them out: by a closing mark of their own, an embedding's closing mark or a
  // paragraph end; and a segment separator, which closes nothing.
  const names = [
    `mods/${RLO}olleh.pbo`, `\u2069${RLO}x`, `\u2067${RLO}open`, `a\u2068b\u2069${RLO}`, `\u202c\u202c${RLO}x`,
    ...[...PARAGRAPH_ENDS, ...SEGMENT_ENDS].map((c) => `a${c}${RLO}b`),
    `\u2067a\r\n${RLO}b`,
  ];
  const sentences: [string, (name: string) => string, string][] = [
    ['a file and more', (n) => fileLine(sync({ current_file: n, current_files: [n, 'b', 'c'] })), ' and 2 more'],
    ['a file hashed', (n) => fileLine(sync({ phase: 'checking', current_file: n, current_files: [n] })), 'Hashing '],
    ['joining a server', (n) => launchedLine(n, true), 'Arma 3 is starting and will join .'],
    ["a server's mods", (n) => launchedLine(n, false), "Arma 3 is starting with 's mods, without joining."],
    ['a session title', (n) => sessionEyebrow({ title: n, starts_at: '1970-01-01T00:00:00Z' }, 1), 'Session on now · '],
    ['a community', (n) => updateText({ version: '2', auto: true, url: '' }, true, n, '1').rest,
      '  asked players to move to Orvex Launcher  (you have 1).'],
    ['a version', (n) => updateText({ version: n, auto: true, url: '' }, false, '', '1').rest,
      ' Orvex Launcher  (you have 1).'],
  ];
  for (const name of names) {
    it.each(sentences)(`%s, with ${JSON.stringify(name)}`, (_what, sentence, words) => {
      const text = sentence(name);
      expect(ownWords(text)).toBe(words);
      expect(BIDI.test(ownWords(text) ?? '')).toBe(false);
      expect(text).toContain(RLO);
    });
  }

  it.each([
    ['plain', 'abc', '\u2068abc\u2069'],
    ['a control kept inside', `a${RLO}b`, `\u2068a${RLO}b\u2069`],
    ['a closing mark of its own dropped', 'a\u2069b', '\u2068ab\u2069'],
    ['an isolate of its own kept', 'a\u2067b\u2069c', '\u2068a\u2067b\u2069c\u2069'],
    ['one left open closed', 'a\u2066b', '\u2068a\u2066b\u2069\u2069'],
    ['empty', '', '\u2068\u2069'],
    ["an embedding's closing mark kept", `a\u202cb`, '\u2068a\u202cb\u2069'],
    ['a line break of two as two spaces', `a\r\n${RLO}b`, `\u2068a  ${RLO}b\u2069`],
    ...PARAGRAPH_ENDS.map((c) => [`a paragraph end ${hex(c)} as a space`, `a${c}${RLO}b`, `\u2068a ${RLO}b\u2069`]),
    ...SEGMENT_ENDS.map((c) => [`a segment end ${hex(c)} kept`, `a${c}${RLO}b`, `\u2068a${c}${RLO}b\u2069`]),
  ])('isolates %s', (_what, text, isolated) => {
    expect(isolate(text)).toBe(isolated);
  });
});
