// The front end's UI loop: one thread that runs registered messages (posted or sent from any
// thread), per-target timers and modal waits.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace Gui {

using MessageId = unsigned;
using TargetId = std::uint64_t;

// A message: its registered id, two numbers and a payload the message owns (no raw pointers).
struct Message {
  Message() = default;
  explicit Message(MessageId message, std::uint64_t w = 0, std::int64_t l = 0, std::any data = {})
      : id(message), wParam(w), lParam(l), payload(std::move(data)) {}

  MessageId id = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::any payload;
};

class UiLoop {
 public:
  using Handler = std::function<std::int64_t(const Message&)>;
  using Clock = std::chrono::steady_clock;

  // The process-wide number of a message name: the same name always gives the same number
  // (from 0xC000 up), different names different numbers. Any thread.
  static MessageId RegisterMessage(std::string_view name);

  // `maxQueue` bounds the messages waiting to run.
  explicit UiLoop(size_t maxQueue = 10000);
  ~UiLoop();  // waiting senders get no answer
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  // Targets (the windows of the old design) receive messages and own timers. The loop's thread,
  // or any thread before Run.
  TargetId AddTarget();
  // Drops the target's handlers and timers; its queued messages are dropped when they come up.
  void RemoveTarget(TargetId target);
  // Sets (replaces) the handler of one message for one target.
  void On(TargetId target, MessageId message, Handler handler);

  // Queues a message; false when the loop has quit or the queue is full. Any thread.
  bool Post(TargetId target, Message message);
  // Runs the message on the loop's thread and returns the handler's result: directly when called
  // there, otherwise waiting until the loop has run it. No answer (nullopt) when the target has
  // no handler for it, or the loop quits or is destroyed first. Never call it from another thread
  // while the loop's thread waits for that thread.
  std::optional<std::int64_t> Send(TargetId target, Message message);

  // Arms timer `id` of `target`: `fire` runs on the loop's thread every `interval` until killed.
  // Arming an armed id replaces its interval and callback. Loop's thread (or before Run).
  void SetTimer(TargetId target, unsigned id, std::chrono::milliseconds interval,
                std::function<void()> fire);
  bool KillTimer(TargetId target, unsigned id);

  // Runs messages and timers on the calling thread (which becomes the loop's thread) until Quit.
  int Run();
  // Makes Run return `code` after the message being handled. Any thread.
  void Quit(int code = 0);
  // A modal wait on the loop's thread: runs further messages and timers (never the one that is
  // being handled) until `done()` is true. False when the loop quits or `timeout` passes first.
  bool RunModal(const std::function<bool()>& done,
                std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  bool OnLoopThread() const { return std::this_thread::get_id() == loopThread_.load(); }

 private:
  using Reply = std::shared_ptr<std::promise<std::optional<std::int64_t>>>;
  struct Item {
    TargetId target;
    Message message;
    Reply reply;  // set for Send
  };
  struct Timer {
    Clock::time_point due;
    std::chrono::milliseconds interval;
    std::function<void()> fire;
  };

  // Runs one round: due timers, then at most one message, waiting until `until` for work.
  void Step(std::optional<Clock::time_point> until);
  std::optional<std::int64_t> Dispatch(TargetId target, const Message& message);
  std::optional<Clock::time_point> NextDue() const;

  const size_t maxQueue_;
  std::atomic<std::thread::id> loopThread_;  // the thread in Run (the constructing one before)

  std::mutex mutex_;  // guards queue_, quit_, code_, nextTarget_
  std::condition_variable wake_;
  std::deque<Item> queue_;
  bool quit_ = false;
  int code_ = 0;
  TargetId nextTarget_ = 1;

  // The loop's thread only.
  std::map<std::pair<TargetId, MessageId>, Handler> handlers_;
  std::map<std::pair<TargetId, unsigned>, Timer> timers_;
};

}  // namespace Gui
