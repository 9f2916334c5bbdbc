#include "eden/relay.h"

#include <thread>

#include "eden/jobs.h"
#include "eden/reviews.h"
#include "net/http_client.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kEdenPollBodyLimit = 64ull << 20;

void run_job(ApiClient client, EdenValue job, const std::shared_ptr<EdenHost>& host,
             const std::shared_ptr<EdenBridge>& bridge) {
  auto text = [&](const char* name) {
    if (!job.is_object()) return std::string();
    auto it = job.find(name);
    return it != job.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string id = text("id");
  std::string cmd = text("cmd");
  EdenValue args = nullptr;
  if (job.is_object())
    if (auto it = job.find("args"); it != job.end()) args = *it;
  EdenValue reply = run_eden_job(*host, *bridge, cmd, args);
  EdenValue body = EdenValue::object();
  body["id"] = id;
  body["response"] = std::move(reply);
  if (auto answer = eden_community_send(client, *bridge, "/eden/result", body, 120s)) (void)answer->read_all();
}

// A thread that can't be started loses its job or push, as a failed post would. The relay's
// threads are the bridge's: closing it ends the relay.
void spawn_or_drop(const std::shared_ptr<EdenBridge>& bridge, std::function<void()> body) {
  (void)spawn_eden_thread(bridge, std::move(body));
}

}  // namespace

Result<net::Reply> eden_community_send(const ApiClient& client, EdenBridge& bridge, std::string_view path,
                                       const EdenValue& body, std::chrono::milliseconds limit) {
  if (!client.http) return fail("no HTTP client");
  net::Request request;
  request.method = "POST";
  request.url = client.base + std::string(kApiPath) + std::string(path);
  request.bearer = client.token;
  request.json(eden_json_text(body));
  request.time_limit = limit;
  // Looked at while it waits for the community and for every read of its answer.
  request.abort = [&bridge] { return eden_bridge_closed(bridge); };
  return client.http->send(std::move(request));
}

std::chrono::milliseconds eden_poll_once(const std::shared_ptr<EdenHost>& host,
                                         const std::shared_ptr<EdenBridge>& bridge) {
  auto client = host->eden_api_client();
  if (!client) return kEdenIdleWait;
  EdenValue body = EdenValue::object();
  auto game = eden_bridge_state(*bridge);
  body["game"] = game ? std::move(*game) : EdenValue(nullptr);
  body["tools"] = host->eden_tools_enabled();
  auto reply = eden_community_send(*client, *bridge, "/eden/poll", body, 40s);
  if (!reply) return kEdenBackOff;
  int status = reply->status();
  // A job can carry a base64 scenario of up to 32 MiB.
  auto text = reply->read_all(kEdenPollBodyLimit);
  if (!text) return kEdenBackOff;
  if (status == 204) return 0ms;
  if (status != 200) return kEdenBackOff;
  auto job = parse_eden_json(*text);
  // An answer that isn't a job is a community in trouble: back off as for a failing status.
  if (!job) return kEdenBackOff;
  spawn_or_drop(bridge, [client = std::move(*client), job = std::move(*job), host, bridge]() mutable {
    run_job(std::move(client), std::move(job), host, bridge);
  });
  return 0ms;
}

void eden_poll_loop(const std::shared_ptr<EdenHost>& host, const std::shared_ptr<EdenBridge>& bridge,
                    const EdenRelayClock& clock, size_t cycles) {
  for (size_t done = 0; cycles == 0 || done < cycles; ++done) {
    if (wait_for_eden_bridge_close(*bridge, 0ms)) return;
    auto began = clock.now();
    auto wait = eden_poll_once(host, bridge);
    auto spacing = std::chrono::duration_cast<std::chrono::milliseconds>(began + kEdenPollSpacing - clock.now());
    clock.sleep(std::max(wait, spacing));
  }
}

void start_eden_relay(std::shared_ptr<EdenHost> host, std::shared_ptr<EdenBridge> bridge) {
  auto [sender, receiver] = eden::make_channel<EdenValue>();
  set_eden_push_sink(*bridge, std::move(sender));
  auto pushes = std::make_shared<eden::Receiver<EdenValue>>(std::move(receiver));
  spawn_or_drop(bridge, [pushes, host, bridge] {
    while (auto message = pushes->recv()) {
      spawn_or_drop(bridge, [message = std::move(*message), host, bridge] { handle_eden_push(*host, *bridge, message); });
    }
  });
  // Its waits end when the bridge closes.
  EdenRelayClock clock;
  clock.sleep = [bridge = bridge.get()](std::chrono::milliseconds d) { wait_for_eden_bridge_close(*bridge, d); };
  spawn_or_drop(bridge, [host, bridge, clock] { eden_poll_loop(host, bridge, clock); });
}

}  // namespace orvex
