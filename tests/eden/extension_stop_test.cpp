// The game's extension stopped (the game ends) while its worker waits: each wait hears the stop
// at its next look, never at the end of the wait, whatever the retry.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "eden_extension/core/extension.h"
#include "support/bounded.h"
#include "support/detached.h"

namespace orvex::eden_extension {
namespace {

using namespace std::chrono_literals;
using testing::holds_within;
using testing::promptly;

// A loopback listener the test drives by hand; it takes no connection on its own.
class Launcher {
 public:
  explicit Launcher(int backlog) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Launcher() {
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  uint16_t port() const { return port_; }

  // The extension's connection, taken from the queue; -1 when it didn't come.
  int take() {
    int fd = -1;
    holds_within(promptly(), [&] {
      fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      return fd >= 0;
    });
    if (fd >= 0) held_.push_back(fd);
    return fd;
  }

  // Connections of the test's own fill the queue of a listener made with no backlog, so the
  // next connect waits for a place that never comes.
  void fill_queue() {
    for (int i = 0; i < 2; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(port_);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      held_.push_back(fd);
    }
    own_waiting_ = connects_waiting();
  }

  // Whether a connect besides the test's own waits for a place in the queue.
  bool another_connect_waits() const { return connects_waiting() > own_waiting_; }

 private:
  // Connects to this port still waiting for the listener's answer, from the kernel's table.
  size_t connects_waiting() const {
    std::ifstream table("/proc/net/tcp");
    std::string row;
    std::getline(table, row);
    size_t n = 0;
    const std::string to = fmt::format(" 0100007F:{:04X} 02 ", port_);
    while (std::getline(table, row))
      if (row.find(to) != std::string::npos) ++n;
    return n;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> held_;
  size_t own_waiting_ = 0;
};

std::unique_ptr<EdenExtension> extension_for(uint16_t port) {
  ExtensionOptions options;
  options.read_env = [port] { return EnvValue{true, true, std::to_string(port) + ":t"}; };
  // Far past any bound here: only the stop can end the wait.
  options.retry_delay = 1h;
  return std::make_unique<EdenExtension>(std::move(options));
}

std::string status(EdenExtension& ext) { return ext.call("status", {}, 100); }

TEST(EdenExtensionStop, AStopEndsEachWaitOfTheWorkerAtOnce) {
  struct Case {
    const char* wait;
    int backlog;
    // Brings the worker into its wait; false when it didn't get there.
    std::function<bool(Launcher&, EdenExtension&)> reach;
  };
  const Case cases[] = {
      {"for the retry after the launcher ended the connection", 8,
       [](Launcher& launcher, EdenExtension& ext) {
         int fd = launcher.take();
         if (fd < 0 || !holds_within(promptly(), [&] { return status(ext) == "connected"; })) return false;
         ::shutdown(fd, SHUT_RDWR);
         return holds_within(promptly(), [&] { return status(ext) == "waiting"; });
       }},
      {"for a launcher that doesn't take the connection", 0,
       [](Launcher& launcher, EdenExtension&) {
         return holds_within(promptly(), [&] { return launcher.another_connect_waits(); });
       }},
      {"for the launcher's next line", 8,
       [](Launcher& launcher, EdenExtension& ext) {
         return launcher.take() >= 0 && holds_within(promptly(), [&] { return status(ext) == "connected"; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wait);
    Launcher launcher(c.backlog);
    if (c.backlog == 0) launcher.fill_queue();
    auto ext = extension_for(launcher.port());
    // The first call starts the worker, which may reach a listening launcher before it answers.
    const std::string first = status(*ext);
    EXPECT_TRUE(first == "waiting" || first == "connected") << first;
    ASSERT_TRUE(c.reach(launcher, *ext));
    auto stopped = testing::run_detached([ext = std::shared_ptr<EdenExtension>(std::move(ext))]() mutable { ext.reset(); });
    EXPECT_EQ(stopped.wait_for(promptly()), std::future_status::ready) << "the stop waited on";
  }
}

}  // namespace
}  // namespace orvex::eden_extension
