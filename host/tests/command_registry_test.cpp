/*
 * Tests for command lookup, argument checking and dispatch. A fixture registers three sync
 * commands whose bodies all bump one counter, so each test can tell whether any body ran. The
 * registry tests call Invoke directly and check `ok`, the value and the exact error text. The
 * dispatcher tests wrap a registry in CommandDispatcher with a post function that queues replies
 * into FakeMain, which runs them only when the test's own thread drains it. This shows that async
 * replies are never given inline, that they arrive on the draining thread, and that a call
 * accepted before Stop is still answered.
 */
#include "command_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "command_dispatcher.hpp"

using namespace miravel;

namespace {

struct Fixture : ::testing::Test {
  // Shared by every test on the fixture; each test gets a fresh registry.
  CommandRegistry reg;
  // Counts body runs across all three commands, so zero or one proves whether a failed lookup or a
  // bad argument ever reached a body.
  int runs = 0;
  void SetUp() override {
    // The third field `true` marks `record` as optional; when it is absent or null, the body
    // reports it as false through value_or.
    reg.Register(
        {"grant_dir",
         CommandKind::Sync,
         {{"dir", ArgType::String}, {"record", ArgType::Boolean, true}},
         [this](const Args& a) {
           ++runs;
           return CommandResult::Value(
               {{"dir", a.String("dir")}, {"record", a.OptBoolean("record").value_or(false)}});
         }});
    // Mixes String, Number and Boolean arguments with an optional `zoom`; the body returns only
    // whether `zoom` was present, which the optional-argument test reads.
    reg.Register({"canvas_webview_bounds",
                  CommandKind::Sync,
                  {{"id", ArgType::String},
                   {"x", ArgType::Number},
                   {"visible", ArgType::Boolean},
                   {"zoom", ArgType::Number, true}},
                  [this](const Args& a) {
                    ++runs;
                    return CommandResult::Value(a.OptNumber("zoom").has_value());
                  }});
    // A StringArray argument, so an array holding a non-string such as 3 must be refused.
    reg.Register({"grant_paths",
                  CommandKind::Sync,
                  {{"paths", ArgType::StringArray}},
                  [this](const Args& a) {
                    ++runs;
                    return CommandResult::Value(a.Strings("paths"));
                  }});
  }
};

}  // namespace

TEST_F(Fixture, DispatchesByExactName) {
  auto r = reg.Invoke("grant_dir", {{"dir", "/tmp/a"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.value["dir"], "/tmp/a");
  // Case, a trailing space, a prefix and a suffix must all miss, and each error quotes the name as
  // given, e.g. "command grant_dirs not found".
  for (const char* near : {"Grant_dir", "grant_dir ", "grant", "grant_dirs"}) {
    auto miss = reg.Invoke(near, {{"dir", "/tmp/a"}});
    EXPECT_FALSE(miss.ok) << near;
    EXPECT_EQ(miss.error, std::string("command ") + near + " not found");
  }
  // Only the one exact-name call ran a body.
  EXPECT_EQ(runs, 1);
}

TEST_F(Fixture, BadArgumentsNameCommandAndArgumentAndSkipTheBody) {
  struct Case {
    const char* cmd;
    json args;
    const char* arg;
  };
  // Each case names the argument that the error must quote: missing, wrong type, null where
  // required, a string "1" for a Number, a string "2" for an optional Number, and an array with a
  // non-string element.
  const Case cases[] = {
      {"grant_dir", json::object(), "dir"},
      {"grant_dir", {{"dir", 5}}, "dir"},
      {"grant_dir", {{"dir", nullptr}}, "dir"},
      {"grant_dir", {{"dir", "/a"}, {"record", "yes"}}, "record"},
      {"canvas_webview_bounds", {{"id", "n1"}, {"x", "1"}, {"visible", true}}, "x"},
      {"canvas_webview_bounds", {{"id", "n1"}, {"x", 1}}, "visible"},
      {"canvas_webview_bounds", {{"id", "n1"}, {"x", 1}, {"visible", true}, {"zoom", "2"}}, "zoom"},
      {"grant_paths", {{"paths", {"/a", 3}}}, "paths"},
  };
  for (const auto& c : cases) {
    auto r = reg.Invoke(c.cmd, c.args);
    EXPECT_FALSE(r.ok) << c.args.dump();
    // The error must hold both names in backticks, e.g. `dir` and `grant_dir`.
    EXPECT_NE(r.error.find(std::string("`") + c.arg + "`"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(std::string("`") + c.cmd + "`"), std::string::npos) << r.error;
  }
  EXPECT_EQ(runs, 0);
}

TEST_F(Fixture, OptionalArgumentsAcceptAbsenceAndNull) {
  EXPECT_TRUE(reg.Invoke("grant_dir", {{"dir", "/a"}}).ok);
  // Null for an optional argument is taken the same as leaving it out.
  EXPECT_TRUE(reg.Invoke("grant_dir", {{"dir", "/a"}, {"record", nullptr}}).ok);
  auto absent = reg.Invoke("canvas_webview_bounds", {{"id", "n"}, {"x", 1}, {"visible", false}});
  auto null = reg.Invoke("canvas_webview_bounds",
                         {{"id", "n"}, {"x", 1}, {"visible", false}, {"zoom", nullptr}});
  auto set = reg.Invoke("canvas_webview_bounds",
                        {{"id", "n"}, {"x", 1}, {"visible", false}, {"zoom", 1.5}});
  // Absent and null `zoom` both leave OptNumber empty, so the body returns false; 1.5 makes it
  // true.
  EXPECT_EQ(absent.value, false);
  EXPECT_EQ(null.value, false);
  EXPECT_EQ(set.value, true);
}

TEST_F(Fixture, NonObjectArgumentsAreRefused) {
  // A JSON array where an object is expected is refused before any body runs.
  EXPECT_FALSE(reg.Invoke("grant_dir", json::array({"/a"})).ok);
  EXPECT_EQ(runs, 0);
}

TEST(CommandRegistry, ThrowingBodyBecomesErrorText) {
  CommandRegistry reg;
  // The registry catches the exception and gives the error as "name: message", here "boom: kaput".
  reg.Register({"boom", CommandKind::Sync, {}, [](const Args&) -> CommandResult {
                  throw std::runtime_error("kaput");
                }});
  auto r = reg.Invoke("boom", json::object());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "boom: kaput");
}

TEST(CommandRegistry, RefusesDuplicateNames) {
  CommandRegistry reg;
  auto body = [](const Args&) { return CommandResult::Value(1); };
  EXPECT_TRUE(reg.Register({"a", CommandKind::Sync, {}, body}));
  // The second registration under the same name returns false.
  EXPECT_FALSE(reg.Register({"a", CommandKind::Sync, {}, body}));
}

// A main loop stand-in: replies are queued and run only when drained on this thread.
struct FakeMain {
  // Guards `q`, since Post may be called from the dispatcher's worker while the test thread
  // drains.
  std::mutex mu;
  std::deque<std::function<void()>> q;
  void Post(std::function<void()> f) {
    std::lock_guard l(mu);
    q.push_back(std::move(f));
  }
  // Pops under the lock but runs the reply after releasing it; the mutex is not recursive, so a
  // reply that called Post while the lock was held would deadlock. Returns false on an empty queue
  // so the caller can sleep.
  bool DrainOne() {
    std::function<void()> f;
    {
      std::lock_guard l(mu);
      if (q.empty()) return false;
      f = std::move(q.front());
      q.pop_front();
    }
    f();
    return true;
  }
};

TEST(CommandDispatcher, AsyncRunsOffThreadAndRepliesOnMain) {
  CommandRegistry reg;
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran_elsewhere{false};
  reg.Register({"work", CommandKind::Async, {{"n", ArgType::Number}}, [&](const Args& a) {
                  // Set by the body itself, so it shows which thread the body ran on.
                  ran_elsewhere = std::this_thread::get_id() != main_id;
                  return CommandResult::Value(a.Number("n") * 2);
                }});
  FakeMain main;
  // Replies reach the test thread only through this post function.
  CommandDispatcher d(reg, [&](std::function<void()> f) { main.Post(std::move(f)); });
  std::optional<CommandResult> got;
  std::thread::id reply_thread;
  d.Dispatch("work", {{"n", 21}}, [&](const CommandResult& r) {
    got = r;
    reply_thread = std::this_thread::get_id();
  });
  EXPECT_FALSE(got.has_value());  // never answered inline
  // Polls up to 500 times and sleeps 2 ms whenever the queue is empty, which gives the worker
  // roughly a second to answer.
  for (int i = 0; i < 500 && !got; ++i) {
    if (!main.DrainOne()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->value, 42);
  EXPECT_TRUE(ran_elsewhere);
  EXPECT_EQ(reply_thread, main_id);
}

TEST(CommandDispatcher, AsyncArgumentErrorsAndUnknownNamesAnswerAtOnce) {
  CommandRegistry reg;
  bool ran = false;
  reg.Register({"work", CommandKind::Async, {{"n", ArgType::Number}}, [&](const Args&) {
                  ran = true;
                  return CommandResult::Value(0);
                }});
  // Any post fails the test, since argument errors and unknown names must be answered without
  // posting anything.
  CommandDispatcher d(reg, [](std::function<void()>) { FAIL() << "nothing should be posted"; });
  std::vector<std::string> errors;
  // With `n` missing, the error quotes `n` and the body never runs.
  d.Dispatch("work", json::object(), [&](const CommandResult& r) { errors.push_back(r.error); });
  d.Dispatch("nope", json::object(), [&](const CommandResult& r) { errors.push_back(r.error); });
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("`n`"), std::string::npos);
  EXPECT_EQ(errors[1], "command nope not found");
  EXPECT_FALSE(ran);
}

TEST(CommandDispatcher, EveryAsyncCallIsAnsweredAcrossStop) {
  CommandRegistry reg;
  std::atomic<int> runs{0};
  reg.Register({"work", CommandKind::Async, {}, [&](const Args&) {
                  ++runs;
                  return CommandResult::Value("done");
                }});
  FakeMain main;
  CommandDispatcher d(reg, [&](std::function<void()> f) { main.Post(std::move(f)); });
  std::vector<CommandResult> before, after;
  d.Dispatch("work", json::object(), [&](const CommandResult& r) { before.push_back(r); });
  d.Stop();  // the accepted call still runs and posts its answer
  d.Dispatch("work", json::object(), [&](const CommandResult& r) { after.push_back(r); });
  // The refusal is answered at once, on the caller's thread, without running the body.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_FALSE(after[0].ok);
  // Refused gives the exact text the dispatcher uses for calls after Stop.
  EXPECT_EQ(after[0].error, CommandDispatcher::Refused("work"));
  EXPECT_EQ(runs, 1);
  // Draining delivers the answer of the call accepted before Stop.
  while (main.DrainOne()) {
  }
  ASSERT_EQ(before.size(), 1u);
  EXPECT_TRUE(before[0].ok);
  EXPECT_EQ(before[0].value, "done");
  // The refusal is not delivered a second time through the queue.
  EXPECT_EQ(after.size(), 1u);
}
