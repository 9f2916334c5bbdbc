// The page script that the desktop shell injects at document start, taken from the shell's source,
// so the page is tested against the real channel rather than a copy of it.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const SHELL_CHANNEL_SOURCE = fileURLToPath(new URL('../../../src/shell/channel.cpp', import.meta.url));
export const SHELL_POLICY_SOURCE = fileURLToPath(new URL('../../../src/shell/page_files.h', import.meta.url));

export function shellPageScript() {
  const source = readFileSync(SHELL_CHANNEL_SOURCE, 'utf8');
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(source);
  if (!match) throw new Error(`no page script found in ${SHELL_CHANNEL_SOURCE}`);
  return match[1];
}

// The policy the shell configures for the page (before it adds script-src for HTML answers).
export function shellPagePolicy() {
  const source = readFileSync(SHELL_POLICY_SOURCE, 'utf8');
  const match = /kPagePolicy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  if (!match) throw new Error(`no page policy found in ${SHELL_POLICY_SOURCE}`);
  return Array.from(match[1].matchAll(/"((?:[^"\\]|\\.)*)"/g), (m) => JSON.parse(`"${m[1]}"`)).join('');
}

// The shell's HTML policy: the configured one with script-src 'self' and the script hashes added.
export function htmlPolicy(basePolicy, scriptHashes) {
  const directives = basePolicy
    .split(';')
    .map((d) => d.trim())
    .filter(Boolean)
    .map((d) => {
      const [name, ...sources] = d.split(/\s+/);
      return [name, sources];
    });
  if (scriptHashes.length > 0) {
    let script = directives.find(([name]) => name === 'script-src');
    if (!script) {
      script = ['script-src', []];
      directives.push(script);
    }
    if (!script[1].includes("'self'")) script[1].push("'self'");
    for (const hash of scriptHashes) if (!script[1].includes(hash)) script[1].push(hash);
  }
  return directives.map(([name, sources]) => [name, ...sources].join(' ')).join('; ');
}
