#include "shell/channel.h"

#include <fmt/format.h>

#include "base/text.h"

namespace orvex::shell {

namespace {

constexpr std::string_view kPageScript = R"JS((() => {
  if (window.orvexShell) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvex;
  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      if (!channel) { reject('the command channel is not available'); return; }
      let sent;
      try {
        sent = channel.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }));
      } catch (e) { reject(String(e)); return; }
      Promise.resolve(sent).then((text) => {
        let reply;
        try { reply = JSON.parse(text); } catch (e) { reject('invalid reply from the launcher'); return; }
        if (reply && Object.prototype.hasOwnProperty.call(reply, 'ok')) resolve(reply.ok);
        else reject(reply ? reply.err : 'invalid reply from the launcher');
      }, (e) => reject(String(e && e.message ? e.message : e)));
    });
  }
  const listeners = new Map();
  let nextId = 1;
  async function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke('plugin:event|listen', { event, handler: id });
    } catch (e) { listeners.delete(id); throw e; }
    return () => {
      if (!listeners.delete(id)) return Promise.resolve();
      return invoke('plugin:event|unlisten', { event, eventId: id });
    };
  }
  function dispatch(event, payload) {
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, 'orvexShell', {
    value: Object.freeze({ invoke, listen, __dispatch: dispatch }),
    writable: false, configurable: false,
  });
})();
)JS";

std::string wrap(std::string_view key, std::string_view json_text) {
  return fmt::format("{{\"{}\":{}}}", key, json_text);
}

std::string type_reason(const json::Value& v, std::string_view expected) {
  return json::invalid_type(v, expected).text();
}

// Reads one optional string key; an error is the invalid-args text.
std::expected<std::optional<std::string>, std::string> opt_string(std::string_view cmd,
                                                                  const json::Value& args,
                                                                  std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (v->type != json::Type::string)
    return std::unexpected(invalid_args_text(key, cmd, type_reason(*v, "a string")));
  return std::optional<std::string>{v->string};
}

std::expected<bool, std::string> opt_bool(std::string_view cmd, const json::Value& args,
                                          std::string_view key) {
  const json::Value* v = args.find(key);
  if (!v || v->is_null()) return false;
  if (v->type != json::Type::boolean)
    return std::unexpected(invalid_args_text(key, cmd, type_reason(*v, "a boolean")));
  return v->boolean;
}

std::expected<ListenArgs, std::string> read_event_args(std::string_view cmd,
                                                       const json::Value& args,
                                                       std::string_view id_key) {
  if (!args.is_object())
    return std::unexpected(invalid_args_text("event", cmd, missing_key_reason(cmd, "event")));
  ListenArgs out;
  const json::Value* ev = args.find("event");
  if (!ev)
    return std::unexpected(invalid_args_text("event", cmd, missing_key_reason(cmd, "event")));
  if (ev->type != json::Type::string || ev->string.empty())
    return std::unexpected(invalid_args_text("event", cmd, type_reason(*ev, "a non-empty string")));
  out.event = ev->string;
  const json::Value* id = args.find(id_key);
  if (!id) return std::unexpected(invalid_args_text(id_key, cmd, missing_key_reason(cmd, id_key)));
  if (auto r = json::read(*id, out.id); !r)
    return std::unexpected(invalid_args_text(id_key, cmd, r.error().text()));
  return out;
}

}  // namespace

std::string_view page_script() {
  return kPageScript;
}

Result<PageMessage> parse_page_message(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(std::move(v.error()).context("invalid message from the page"));
  if (!v->is_object()) return fail("invalid message from the page: not an object");
  const json::Value* cmd = v->find("cmd");
  if (!cmd || cmd->type != json::Type::string)
    return fail("invalid message from the page: no command name");
  PageMessage out;
  out.cmd = cmd->string;
  const json::Value* args = v->find("args");
  if (args)
    out.args = *args;
  else
    out.args.type = json::Type::object;
  return out;
}

std::string ok_envelope(std::string_view json_text) {
  return wrap("ok", json_text);
}
std::string err_envelope(std::string_view json_text) {
  return wrap("err", json_text);
}
std::string err_text_envelope(std::string_view text) {
  return wrap("err", json::quote(text));
}

std::string not_found_text(std::string_view cmd) {
  return fmt::format("Command {} not found", cmd);
}

std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, reason);
}

std::string missing_key_reason(std::string_view cmd, std::string_view key) {
  return fmt::format("command {} missing required key {}", cmd, key);
}

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  std::string_view rest = uri.substr(kPageOrigin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

std::string event_dispatch_script(std::string_view event, std::string_view payload_json) {
  return fmt::format("window.orvexShell && window.orvexShell.__dispatch({}, {});",
                     json::quote(event), payload_json);
}

std::expected<ListenArgs, std::string> read_listen_args(std::string_view cmd,
                                                        const json::Value& args) {
  return read_event_args(cmd, args, "handler");
}

std::expected<ListenArgs, std::string> read_unlisten_args(std::string_view cmd,
                                                          const json::Value& args) {
  return read_event_args(cmd, args, "eventId");
}

std::expected<OpenDialogArgs, std::string> read_open_dialog_args(std::string_view cmd,
                                                                 const json::Value& args) {
  OpenDialogArgs out;
  if (args.is_null()) return out;
  if (!args.is_object())
    return std::unexpected(invalid_args_text("options", cmd, type_reason(args, "an object")));
  auto directory = opt_bool(cmd, args, "directory");
  if (!directory) return std::unexpected(directory.error());
  out.directory = *directory;
  auto multiple = opt_bool(cmd, args, "multiple");
  if (!multiple) return std::unexpected(multiple.error());
  out.multiple = *multiple;
  auto title = opt_string(cmd, args, "title");
  if (!title) return std::unexpected(title.error());
  out.title = *title;
  auto def = opt_string(cmd, args, "defaultPath");
  if (!def) return std::unexpected(def.error());
  out.default_path = *def;
  if (const json::Value* f = args.find("filters"); f && !f->is_null()) {
    if (f->type != json::Type::array)
      return std::unexpected(invalid_args_text("filters", cmd, type_reason(*f, "a sequence")));
    for (const auto& e : f->array) {
      DialogFilter filter;
      const json::Value* name = e.is_object() ? e.find("name") : nullptr;
      const json::Value* exts = e.is_object() ? e.find("extensions") : nullptr;
      if (!name || name->type != json::Type::string || !exts)
        return std::unexpected(
            invalid_args_text("filters", cmd, type_reason(e, "struct DialogFilter")));
      filter.name = name->string;
      if (auto r = json::read(*exts, filter.extensions); !r)
        return std::unexpected(invalid_args_text("filters", cmd, r.error().text()));
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

std::expected<std::string, std::string> open_dialog_reply(const OpenDialogArgs& args,
                                                          const std::vector<std::string>& paths) {
  // A path that is not UTF-8 would reach the page as another path, with replacement characters.
  for (const auto& p : paths)
    if (!is_valid_utf8(p)) return std::unexpected(std::string(json::kInvalidPathText));
  json::Writer w;
  if (paths.empty()) {
    w.null();
  } else if (args.multiple) {
    w.begin_array();
    for (const auto& p : paths) w.string(p);
    w.end_array();
  } else {
    w.string(paths.front());
  }
  return w.take();
}

}  // namespace orvex::shell
