// Work handed to the window's thread, with a GLib loop on this thread standing for the window's.
#include <gio/gio.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "shell/main_thread.h"

namespace orvex::shell {
namespace {

struct Runs {
  std::mutex mutex;
  std::vector<std::thread::id> threads;

  std::function<void()> recorder() {
    return [this] {
      std::lock_guard lock(mutex);
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::vector<std::thread::id> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(threads, {});
  }
};

// Turns the default context on this thread until `done` or nothing is left to do.
void turn_loop(const std::function<bool()>& done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(PostToMain, RunsOnlyOnTheThreadThatRunsTheLoop) {
  const auto here = std::this_thread::get_id();
  Runs runs;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

  // While the loop runs: calls posted from other threads run here, one posted here at once.
  struct Turn {
    Runs* runs;
    GMainLoop* loop;
    bool ran_at_once = false;
  } turn{&runs, loop};
  g_idle_add_once(
      [](gpointer p) {
        auto* t = static_cast<Turn*>(p);
        std::vector<std::thread> posters;
        for (int i = 0; i < 4; ++i)
          posters.emplace_back([r = t->runs] {
            for (int k = 0; k < 200; ++k) post_to_main(r->recorder());
          });
        for (auto& poster : posters) poster.join();
        bool now = false;
        post_to_main([&] { now = true; });
        t->ran_at_once = now;
        post_to_main([l = t->loop] { g_main_loop_quit(l); });
      },
      &turn);
  g_main_loop_run(loop);
  EXPECT_TRUE(turn.ran_at_once);
  // What the quit left queued runs on the next turns.
  turn_loop([&] {
    std::lock_guard lock(runs.mutex);
    return runs.threads.size() == 800;
  });
  const auto inside = runs.taken();
  ASSERT_EQ(inside.size(), 800u);
  for (auto id : inside) EXPECT_EQ(id, here);

  // After the loop ended (the window closed, the program ending): a task's late reply is not
  // run on the task's own thread, and not at all until a loop turns here again.
  std::atomic<bool> posted{false};
  std::thread late([&] {
    post_to_main(runs.recorder());
    posted = true;
  });
  late.join();
  EXPECT_TRUE(posted);
  EXPECT_TRUE(runs.taken().empty());
  turn_loop([&] {
    std::lock_guard lock(runs.mutex);
    return !runs.threads.empty();
  });
  EXPECT_EQ(runs.taken(), std::vector<std::thread::id>{here});
  g_main_loop_unref(loop);
}

// The window's program runs its loop inside g_application_run, which after the loop's end runs
// whatever is still queued once, on its own thread, and then lets go of the loop for good.
TEST(PostToMain, WhatIsQueuedAsTheApplicationEndsRunsOnceOnItsThreadAndWhatComesLaterNever) {
  const auto here = std::this_thread::get_id();
  struct Ending {
    Runs runs;
    std::thread::id here;
    bool shut_down = false;
  } ending{{}, here, false};
  GApplication* app = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  // Nothing holds the application, so its loop ends right after this: the calls stay queued.
  g_signal_connect(app, "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* e = static_cast<Ending*>(p);
                     std::thread([e] {
                       for (int k = 0; k < 50; ++k) post_to_main(e->runs.recorder());
                     }).join();
                   }),
                   &ending);
  // Shutdown comes before the drain: what a thread posts then still runs.
  g_signal_connect(app, "shutdown", G_CALLBACK(+[](GApplication*, gpointer p) {
                     auto* e = static_cast<Ending*>(p);
                     e->shut_down = true;
                     EXPECT_TRUE(e->runs.taken().empty());
                     std::thread([e] { post_to_main(e->runs.recorder()); }).join();
                   }),
                   &ending);
  char name[] = "main_thread_test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(g_application_run(app, 1, argv), 0);
  EXPECT_TRUE(ending.shut_down);
  const auto drained = ending.runs.taken();
  EXPECT_EQ(drained, std::vector<std::thread::id>(51, here));

  // After the run nobody turns the loop: a late call waits, unrun, for a loop that never comes
  // (the program ends here).
  std::thread([&] { post_to_main(ending.runs.recorder()); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(ending.runs.taken().empty());
  EXPECT_TRUE(g_main_context_pending(nullptr));
  // Run it here, so nothing of this test is left for the next one's loop.
  turn_loop([&] {
    std::lock_guard lock(ending.runs.mutex);
    return !ending.runs.threads.empty();
  });
  EXPECT_EQ(ending.runs.taken().size(), 1u);
  g_object_unref(app);
}

}  // namespace
}  // namespace orvex::shell
