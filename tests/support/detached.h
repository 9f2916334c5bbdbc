#pragma once
// A call on a thread the test never waits for. When the fault it looks for comes back, the call
// may not end for minutes (a sleep, a wait nothing else can end); the test fails at its bound
// and leaves it behind instead of hanging. The call must own what it uses (shared pointers).

#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace orvex::testing {

template <class Call>
std::future<std::invoke_result_t<Call>> run_detached(Call call) {
  using T = std::invoke_result_t<Call>;
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  std::thread([promise, call = std::move(call)]() mutable {
    // What the call throws is the test's to see, through the future: escaping the thread would
    // end the whole test program.
    try {
      if constexpr (std::is_void_v<T>) {
        call();
        promise->set_value();
      } else {
        promise->set_value(call());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  return future;
}

}  // namespace orvex::testing
