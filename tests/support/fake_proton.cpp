#include "support/fake_proton.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace orvex::testing {

namespace {

// Single-quoted for the shell.
std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

void write_recording_program(const std::filesystem::path& script, const std::filesystem::path& record,
                             int exit_code) {
  std::filesystem::create_directories(script.parent_path());
  std::string text =
      "#!/bin/sh\n"
      "# Records how it was started for the tests, then exits.\n"
      "record=" + shell_quote(record.string()) + "\n"
      "fds=\n"
      "for f in /proc/$$/fd/*; do fds=\"$fds ${f##*/}\"; done\n"
      "tmp=\"$record.tmp.$$\"\n"
      "{\n"
      "  printf 'cwd\\000%s\\000' \"$(pwd -P)\"\n"
      "  for a in \"$@\"; do printf 'arg\\000%s\\000' \"$a\"; done\n"
      "  for n in $fds; do printf 'fd\\000%s\\000%s\\000' \"$n\" \"$(readlink \"/proc/$$/fd/$n\")\"; done\n"
      "  printf 'env\\000'\n"
      "  env -0\n"
      "} > \"$tmp\" && mv -f \"$tmp\" \"$record\"\n"
      "exit " + std::to_string(exit_code) + "\n";
  std::filesystem::path temp = script;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("couldn't write " + temp.string());
  }
  ::chmod(temp.c_str(), 0755);
  std::filesystem::rename(temp, script);
}

std::optional<ProtonRecord> read_proton_record(const std::filesystem::path& record) {
  std::ifstream in(record, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < data.size()) {
    size_t nul = data.find('\0', start);
    if (nul == std::string::npos) return std::nullopt;  // every field ends in NUL
    fields.push_back(data.substr(start, nul - start));
    start = nul + 1;
  }
  ProtonRecord r;
  size_t i = 0;
  auto next = [&]() -> std::optional<std::string> {
    if (i >= fields.size()) return std::nullopt;
    return fields[i++];
  };
  bool saw_env = false;
  while (i < fields.size() && !saw_env) {
    std::string tag = fields[i++];
    if (tag == "cwd") {
      auto v = next();
      if (!v) return std::nullopt;
      r.working_dir = *v;
    } else if (tag == "arg") {
      auto v = next();
      if (!v) return std::nullopt;
      r.args.push_back(*v);
    } else if (tag == "fd") {
      auto n = next();
      auto target = next();
      if (!n || !target) return std::nullopt;
      r.fds[std::stoi(*n)] = *target;
    } else if (tag == "env") {
      saw_env = true;
    } else {
      return std::nullopt;
    }
  }
  if (!saw_env) return std::nullopt;
  for (; i < fields.size(); ++i) {
    auto eq = fields[i].find('=');
    if (eq == std::string::npos) continue;
    r.env[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
  }
  return r;
}

std::optional<ProtonRecord> wait_for_proton_record(const std::filesystem::path& record,
                                                   std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto r = read_proton_record(record)) return r;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace orvex::testing
