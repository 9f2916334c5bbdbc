#pragma once
// The one handler of the page's commands: finds a command by its exact name, reads its
// declared arguments, and runs it on the window's thread or as a task of the pool.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/args.h"
#include "base/shell_api.h"

namespace orvex {

struct AppState;
class TaskPool;

enum class Runs { window, task };

struct CommandDecl {
  std::string name;
  std::vector<ArgDecl> args;
  Runs runs = Runs::window;
  // Whether the command receives the application state.
  bool state = true;
};

// What a command answers.
struct Outcome {
  enum class Kind { value, command_error, framework_error };
  Kind kind = Kind::value;
  // Compact JSON of the value, or of the CommandError object; the plain text of a framework error.
  std::string text = "null";

  static Outcome value(std::string json_text) { return {Kind::value, std::move(json_text)}; }
  static Outcome null() { return {Kind::value, "null"}; }
  static Outcome command_error(std::string command_error_json) {
    return {Kind::command_error, std::move(command_error_json)};
  }
  static Outcome framework_error(std::string text) { return {Kind::framework_error, std::move(text)}; }
};

struct Invocation {
  // Null for commands that take no state.
  std::shared_ptr<AppState> state;
  ArgValues args;
};

using CommandBody = std::function<Outcome(Invocation&)>;

class CommandTable {
 public:
  // A command is registered with its arguments and its work together. Returns false (and
  // keeps the first) when the name is taken.
  bool add(CommandDecl decl, CommandBody body);

  struct Entry {
    CommandDecl decl;
    CommandBody body;
  };
  // Exact, case-sensitive lookup.
  const Entry* find(std::string_view name) const;
  std::vector<const CommandDecl*> decls() const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Turns a task's crash description into the reply (kind "error", logged at ERROR).
using CrashReply = std::function<Outcome(const std::string& description)>;

class Dispatcher {
 public:
  // `state` is looked up at each call (the managed state registered at set-up).
  Dispatcher(std::shared_ptr<const CommandTable> table, std::function<std::shared_ptr<AppState>()> state,
             TaskPool& pool, CrashReply crash_reply);

  // False when the name is not a command; the framework then rejects the call itself.
  bool dispatch(CommandCall call);

 private:
  std::shared_ptr<const CommandTable> table_;
  std::function<std::shared_ptr<AppState>()> state_;
  TaskPool& pool_;
  CrashReply crash_reply_;
};

void send_reply(CommandReply& reply, Outcome outcome);

// Runs a command's body with its arguments read by its declarations; used on either thread.
Outcome run_command(const CommandTable::Entry& entry, std::shared_ptr<AppState> state, const json::Value& args);

}  // namespace orvex
