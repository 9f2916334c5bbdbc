#include "app/dispatcher.h"

#include "app/task_pool.h"
#include "arma/steam.h"
#include "base/thread.h"

namespace orvex {
namespace {

// A command body that throws crashed like any thread: the crash hook runs (log line and the
// crash file), then the page gets its reply. Called inside a catch block.
Outcome crashed(const CrashReply& reply, std::string_view command) {
  std::string description = describe_current_exception("command `" + std::string(command) + "`");
  report_crash(description);
  return reply(description);
}

}  // namespace

bool CommandTable::add(CommandDecl decl, CommandBody body) {
  std::string name = decl.name;
  return entries_.try_emplace(std::move(name), Entry{std::move(decl), std::move(body)}).second;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const CommandDecl*> CommandTable::decls() const {
  std::vector<const CommandDecl*> out;
  for (const auto& [name, entry] : entries_) out.push_back(&entry.decl);
  return out;
}

void send_reply(CommandReply& reply, Outcome outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::value: reply.ok(std::move(outcome.text)); break;
    case Outcome::Kind::command_error: reply.error(std::move(outcome.text)); break;
    case Outcome::Kind::framework_error: reply.framework_error(std::move(outcome.text)); break;
  }
}

Outcome run_command(const CommandTable::Entry& entry, std::shared_ptr<AppState> state, const json::Value& args) {
  auto values = read_args(entry.decl.name, entry.decl.args, args);
  if (!values) return Outcome::framework_error(std::move(values.error()));
  Invocation inv{entry.decl.state ? std::move(state) : nullptr, std::move(*values)};
  // One command reads each of Steam's files once, however many questions it asks of them.
  arma::SteamReadScope steam_files;
  return entry.body(inv);
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandTable> table, std::function<std::shared_ptr<AppState>()> state,
                       TaskPool& pool, CrashReply crash_reply)
    : table_(std::move(table)), state_(std::move(state)), pool_(pool), crash_reply_(std::move(crash_reply)) {}

bool Dispatcher::dispatch(CommandCall call) {
  const CommandTable::Entry* entry = table_->find(call.name);
  if (!entry) return false;

  std::shared_ptr<AppState> state;
  if (entry->decl.state) {
    state = state_ ? state_() : nullptr;
    if (!state) {
      call.reply->framework_error("the launcher's state is not ready for command `" + call.name + "`");
      return true;
    }
  }

  if (entry->decl.runs == Runs::window) {
    Outcome outcome;
    try {
      outcome = run_command(*entry, std::move(state), call.args);
    } catch (...) {
      outcome = crashed(crash_reply_, call.name);
    }
    send_reply(*call.reply, std::move(outcome));
    return true;
  }

  auto reply = call.reply;
  std::string name = call.name;
  auto task = [table = table_, entry, state = std::move(state), call = std::move(call),
               crash = crash_reply_]() mutable {
    Outcome outcome;
    try {
      outcome = run_command(*entry, std::move(state), call.args);
    } catch (...) {
      outcome = crashed(crash, call.name);
    }
    send_reply(*call.reply, std::move(outcome));
  };
  try {
    pool_.submit(std::move(task));
  } catch (...) {
    send_reply(*reply, crashed(crash_reply_, name));
  }
  return true;
}

}  // namespace orvex
