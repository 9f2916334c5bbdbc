// A stand-in for the launcher core behind the page's native channel, for tests.
//
// It checks every call against the command contract the way the core's dispatcher does (unknown
// names, missing or ill-typed arguments are refused with the framework's plain texts) and lets a
// test script replies, hold them, and emit events.
//
// The function is self-contained (no imports, no outer names) so that browser tests can inject its
// source into the page before the page's own script runs.
export function installFakeCore(target, contract) {
  const commands = new Map(contract.commands.map((c) => [c.name, c]));
  const plugins = new Set(['plugin:event|listen', 'plugin:event|unlisten', 'plugin:dialog|open']);
  const scripted = new Map(); // name -> list of outcomes, the last one repeats
  const gates = new Map(); // gate name -> { open, waiters }
  const listeners = new Map(); // event -> Set of handlers
  const calls = [];
  const refusals = [];

  function typeName(value) {
    if (value === null) return 'null';
    if (Array.isArray(value)) return 'a sequence';
    if (typeof value === 'boolean') return `boolean \`${value}\``;
    if (typeof value === 'number') {
      return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
    }
    if (typeof value === 'string') return `string ${JSON.stringify(value)}`;
    return 'a map';
  }

  const I64_LIMIT = 9223372036854775808;
  const kinds = {
    text: { optional: false, ok: (v) => typeof v === 'string', expected: 'a string' },
    optional_text: { optional: true, ok: (v) => typeof v === 'string', expected: 'a string' },
    boolean: { optional: false, ok: (v) => typeof v === 'boolean', expected: 'a boolean' },
    i64: {
      optional: false,
      ok: (v) => Number.isInteger(v) && v >= -I64_LIMIT && v < I64_LIMIT,
      expected: 'i64',
    },
    optional_i64: {
      optional: true,
      ok: (v) => Number.isInteger(v) && v >= -I64_LIMIT && v < I64_LIMIT,
      expected: 'i64',
    },
    optional_u8: { optional: true, ok: (v) => Number.isInteger(v) && v >= 0 && v <= 255, expected: 'u8' },
    text_list: {
      optional: false,
      ok: (v) => Array.isArray(v) && v.every((x) => typeof x === 'string'),
      expected: 'a sequence of strings',
    },
    launch_options: {
      optional: false,
      ok: (v) => typeof v === 'object' && v !== null && !Array.isArray(v),
      expected: 'struct LaunchOptions',
    },
    join_link: {
      optional: false,
      ok: (v) => typeof v === 'object' && v !== null && !Array.isArray(v),
      expected: 'struct JoinLink',
    },
  };

  // The framework's text for the first argument that fails, or null.
  function checkArgs(command, args) {
    const isObject = typeof args === 'object' && args !== null && !Array.isArray(args);
    for (const arg of command.args) {
      const kind = kinds[arg.kind];
      if (!kind) return `invalid args \`${arg.key}\` for command \`${command.name}\`: unknown kind ${arg.kind}`;
      const present = isObject && Object.prototype.hasOwnProperty.call(args, arg.key);
      const value = present ? args[arg.key] : undefined;
      if (!present || (value === null && kind.optional)) {
        if (kind.optional) continue;
        return `invalid args \`${arg.key}\` for command \`${command.name}\`: command ${command.name} missing required key ${arg.key}`;
      }
      if (!kind.ok(value)) {
        return `invalid args \`${arg.key}\` for command \`${command.name}\`: invalid type: ${typeName(value)}, expected ${kind.expected}`;
      }
    }
    return null;
  }

  function gate(name) {
    let g = gates.get(name);
    if (!g) {
      g = { open: false, waiters: [] };
      gates.set(name, g);
    }
    return g;
  }

  function waitGate(name) {
    const g = gate(name);
    if (g.open) return Promise.resolve();
    return new Promise((resolve) => g.waiters.push(resolve));
  }

  function nextOutcome(name) {
    const list = scripted.get(name);
    if (!list || list.length === 0) return null;
    return list.length > 1 ? list.shift() : list[0];
  }

  async function settle(name, outcome) {
    if (outcome.gate) await waitGate(outcome.gate);
    if (outcome.delayMs) await new Promise((r) => setTimeout(r, outcome.delayMs));
    if ('error' in outcome) throw outcome.error;
    if ('fail' in outcome) throw outcome.fail;
    if ('raw' in outcome) return outcome.raw;
    return JSON.stringify(outcome.ok === undefined ? null : outcome.ok);
  }

  const channel = {
    invoke(name, args) {
      // What crosses the channel is JSON: undefined members vanish as they would on the way.
      const sent = args === undefined ? {} : JSON.parse(JSON.stringify(args));
      const call = { name, args: sent, at: calls.length };
      calls.push(call);
      if (name.startsWith('plugin:')) {
        if (!plugins.has(name)) {
          refusals.push({ name, text: `Command ${name} not allowed by ACL` });
          return Promise.reject(`Command ${name} not allowed by ACL`);
        }
      } else {
        const command = commands.get(name);
        if (!command) {
          refusals.push({ name, text: `Command ${name} not found` });
          return Promise.reject(`Command ${name} not found`);
        }
        const wrong = checkArgs(command, sent);
        if (wrong) {
          refusals.push({ name, text: wrong });
          return Promise.reject(wrong);
        }
      }
      const outcome = nextOutcome(name);
      if (!outcome) {
        const text = `no reply scripted for ${name}`;
        refusals.push({ name, text });
        return Promise.reject(text);
      }
      return settle(name, outcome);
    },
    listen(event, handler) {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => set.delete(entry));
    },
  };

  const control = {
    // outcomes: one or more of {ok}, {error: CommandError}, {fail: text}, {raw: JSON text},
    // each optionally with {gate: name} (held until open(name)) or {delayMs}.
    script(name, ...outcomes) {
      scripted.set(name, outcomes.slice());
    },
    open(name) {
      const g = gate(name);
      g.open = true;
      for (const resolve of g.waiters.splice(0)) resolve();
    },
    emit(event, payload) {
      control.emitRaw(event, JSON.stringify(payload));
    },
    emitRaw(event, text) {
      for (const handler of Array.from(listeners.get(event) ?? [])) handler(text);
    },
    listening(event) {
      return (listeners.get(event)?.size ?? 0) > 0;
    },
    calls(name) {
      return calls.filter((c) => name === undefined || c.name === name);
    },
    names() {
      return calls.map((c) => c.name);
    },
    refusals() {
      return refusals.slice();
    },
  };

  target.__ORVEX__ = channel;
  target.__fakeCore = control;
  return control;
}
