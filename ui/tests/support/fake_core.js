// A stand-in for the launcher core and the desktop shell's native side, for tests.
//
// It sits where WebKit's script message handler "orvex" sits, under the shell's own page script,
// answers with the shell's reply envelopes, refuses calls the way the shell and the core's
// dispatcher do (checked against the command contract), and lets a test script replies, hold
// them, and emit events.
//
// The function is self-contained (no imports, no outer names) so browser tests can inject its
// source into the page before the page's own script runs.
export function installFakeCore(target, contract) {
  const commands = new Map(contract.commands.map((c) => [c.name, c]));
  const allowedPlugins = new Set(['plugin:event|listen', 'plugin:event|unlisten', 'plugin:dialog|open']);
  const scripted = new Map(); // name -> outcomes; the last one repeats
  const gates = new Map(); // gate -> { open, waiters }
  const pageListeners = new Map(); // event -> Set of handler ids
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
  const isI64 = (v) => Number.isInteger(v) && v >= -I64_LIMIT && v < I64_LIMIT;
  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
  const kinds = {
    text: { optional: false, ok: (v) => typeof v === 'string', expected: 'a string' },
    optional_text: { optional: true, ok: (v) => typeof v === 'string', expected: 'a string' },
    boolean: { optional: false, ok: (v) => typeof v === 'boolean', expected: 'a boolean' },
    i64: { optional: false, ok: isI64, expected: 'i64' },
    optional_i64: { optional: true, ok: isI64, expected: 'i64' },
    optional_u8: { optional: true, ok: (v) => Number.isInteger(v) && v >= 0 && v <= 255, expected: 'u8' },
    text_list: {
      optional: false,
      ok: (v) => Array.isArray(v) && v.every((x) => typeof x === 'string'),
      expected: 'a sequence of strings',
    },
    launch_options: { optional: false, ok: isObject, expected: 'struct LaunchOptions' },
    join_link: { optional: false, ok: isObject, expected: 'struct JoinLink' },
  };

  const invalid = (key, name, reason) => `invalid args \`${key}\` for command \`${name}\`: ${reason}`;
  const missing = (key, name) => invalid(key, name, `command ${name} missing required key ${key}`);

  // The framework's text for the first argument that fails, or null.
  function checkArgs(command, args) {
    for (const arg of command.args) {
      const kind = kinds[arg.kind];
      if (!kind) return invalid(arg.key, command.name, `unknown kind ${arg.kind}`);
      const present = isObject(args) && Object.prototype.hasOwnProperty.call(args, arg.key);
      const value = present ? args[arg.key] : undefined;
      if (!present || (value === null && kind.optional)) {
        if (kind.optional) continue;
        return missing(arg.key, command.name);
      }
      if (!kind.ok(value)) return invalid(arg.key, command.name, `invalid type: ${typeName(value)}, expected ${kind.expected}`);
    }
    return null;
  }

  // The shell's own checks of its plug-in commands' arguments.
  function checkPluginArgs(name, args) {
    if (name === 'plugin:event|listen' || name === 'plugin:event|unlisten') {
      const idKey = name === 'plugin:event|listen' ? 'handler' : 'eventId';
      if (!isObject(args) || !('event' in args)) return missing('event', name);
      if (typeof args.event !== 'string' || args.event === '') {
        return invalid('event', name, `invalid type: ${typeName(args.event)}, expected a non-empty string`);
      }
      if (!(idKey in args)) return missing(idKey, name);
      if (!isI64(args[idKey])) return invalid(idKey, name, `invalid type: ${typeName(args[idKey])}, expected i64`);
      return null;
    }
    if (name === 'plugin:dialog|open') {
      if (args === null) return null;
      if (!isObject(args)) return invalid('options', name, `invalid type: ${typeName(args)}, expected an object`);
      for (const key of ['directory', 'multiple']) {
        if (args[key] != null && typeof args[key] !== 'boolean') {
          return invalid(key, name, `invalid type: ${typeName(args[key])}, expected a boolean`);
        }
      }
      for (const key of ['title', 'defaultPath']) {
        if (args[key] != null && typeof args[key] !== 'string') {
          return invalid(key, name, `invalid type: ${typeName(args[key])}, expected a string`);
        }
      }
      const filters = args.filters;
      if (filters != null) {
        const ok =
          Array.isArray(filters) &&
          filters.every(
            (f) =>
              isObject(f) &&
              typeof f.name === 'string' &&
              Array.isArray(f.extensions) &&
              f.extensions.every((e) => typeof e === 'string'),
          );
        if (!ok) return invalid('filters', name, 'invalid type: expected a sequence of struct DialogFilter');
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

  function nextOutcome(name) {
    const list = scripted.get(name);
    if (!list || list.length === 0) return null;
    return list.length > 1 ? list.shift() : list[0];
  }

  const envelope = (key, jsonText) => `{"${key}":${jsonText}}`;
  const refuse = (name, text) => {
    refusals.push({ name, text });
    return envelope('err', JSON.stringify(text));
  };

  async function answer(name, args) {
    if (name.startsWith('plugin:')) {
      if (!allowedPlugins.has(name)) return refuse(name, `Command ${name} not allowed by ACL`);
      const wrong = checkPluginArgs(name, args);
      if (wrong) return refuse(name, wrong);
      if (name === 'plugin:event|listen') {
        if (!pageListeners.has(args.event)) pageListeners.set(args.event, new Set());
        pageListeners.get(args.event).add(args.handler);
        return envelope('ok', String(args.handler));
      }
      if (name === 'plugin:event|unlisten') {
        pageListeners.get(args.event)?.delete(args.eventId);
        return envelope('ok', 'null');
      }
    } else {
      const command = commands.get(name);
      if (!command) return refuse(name, `Command ${name} not found`);
      const wrong = checkArgs(command, args);
      if (wrong) return refuse(name, wrong);
    }
    const outcome = nextOutcome(name);
    if (!outcome) return refuse(name, `no reply scripted for ${name}`);
    if (outcome.gate) {
      const g = gate(outcome.gate);
      if (!g.open) await new Promise((resolve) => g.waiters.push(resolve));
    }
    if (outcome.delayMs) await new Promise((resolve) => setTimeout(resolve, outcome.delayMs));
    if ('error' in outcome) return envelope('err', JSON.stringify(outcome.error));
    if ('fail' in outcome) return envelope('err', JSON.stringify(outcome.fail));
    if ('raw' in outcome) return envelope('ok', outcome.raw);
    return envelope('ok', JSON.stringify(outcome.ok === undefined ? null : outcome.ok));
  }

  const handler = {
    postMessage(text) {
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return Promise.resolve(refuse('?', 'invalid message from the page'));
      }
      const name = String(message.cmd);
      const args = message.args === undefined ? {} : message.args;
      calls.push({ name, args, at: calls.length });
      return answer(name, args);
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
      control.emitRaw(event, JSON.stringify(payload === undefined ? null : payload));
    },
    // Like the shell, hands the payload to the page only while the page listens for the event.
    emitRaw(event, text) {
      if (!control.listening(event)) return;
      target.orvexShell.__dispatch(event, JSON.parse(text));
    },
    listening(event) {
      return (pageListeners.get(event)?.size ?? 0) > 0;
    },
    calls(name) {
      return calls.filter((c) => name === undefined || c.name === name);
    },
    names() {
      return calls.map((c) => c.name).filter((n) => !n.startsWith('plugin:event|'));
    },
    refusals() {
      return refusals.slice();
    },
  };

  target.webkit = { messageHandlers: { orvex: handler } };
  target.__fakeCore = control;
  return control;
}
