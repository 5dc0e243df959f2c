// The front end's UI loop.
#include "gui/core/UiLoop.h"

#include <string>

namespace Gui {

// Numbers are handed out in registration order, so the first new name gets 0xC000 and the second
// 0xC001. A name seen before finds its entry and gets its old number. The function-local mutex
// makes the lookup and the insert one step for every thread.
MessageId UiLoop::RegisterMessage(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, MessageId, std::less<>> names;
  std::lock_guard lock(mutex);
  auto it = names.find(name);
  if (it != names.end())
    return it->second;
  const MessageId id = 0xC000 + static_cast<MessageId>(names.size());
  names.emplace(std::string(name), id);
  return id;
}

// Until Run stores its own thread, the constructing thread counts as the loop's thread, so a Send
// from it dispatches at once instead of queuing and waiting.
UiLoop::UiLoop(size_t maxQueue) : maxQueue_(maxQueue), loopThread_(std::this_thread::get_id()) {}

// Each sender still waiting on a queued Send gets nullopt before the queue goes, so its future
// returns instead of throwing from a destroyed promise.
UiLoop::~UiLoop() {
  std::lock_guard lock(mutex_);
  quit_ = true;
  for (Item& item : queue_)
    if (item.reply)
      item.reply->set_value(std::nullopt);
  queue_.clear();
}

// Ids start at 1 and only grow, so 0 is free to mean "no target" for callers.
TargetId UiLoop::AddTarget() {
  std::lock_guard lock(mutex_);
  return nextTarget_++;
}

// Both maps are keyed by (target, id), so matching the pair's first member removes every entry of
// the target. Its queued messages stay, and Dispatch answers them with nullopt because no handler
// is left.
void UiLoop::RemoveTarget(TargetId target) {
  for (auto it = handlers_.begin(); it != handlers_.end();)
    it = it->first.first == target ? handlers_.erase(it) : std::next(it);
  for (auto it = timers_.begin(); it != timers_.end();)
    it = it->first.first == target ? timers_.erase(it) : std::next(it);
}

void UiLoop::On(TargetId target, MessageId message, Handler handler) {
  handlers_[{target, message}] = std::move(handler);
}

// The message is moved in only after both checks pass. The wake-up comes after the lock is
// released, so the woken loop does not block on it at once.
bool UiLoop::Post(TargetId target, Message message) {
  {
    std::lock_guard lock(mutex_);
    if (quit_ || queue_.size() >= maxQueue_)
      return false;
    queue_.push_back(Item{target, std::move(message), nullptr});
  }
  wake_.notify_one();
  return true;
}

// On the loop's thread the handler runs inline, even from inside another handler, so a nested Send
// cannot wait on itself. Otherwise the promise is shared with the queued item and answered by
// Step, Quit or the destructor.
std::optional<std::int64_t> UiLoop::Send(TargetId target, Message message) {
  if (OnLoopThread())
    return Dispatch(target, message);
  auto reply = std::make_shared<std::promise<std::optional<std::int64_t>>>();
  auto answer = reply->get_future();
  {
    std::lock_guard lock(mutex_);
    // A quit loop would never answer this item, so nothing is queued and the sender is not left
    // waiting.
    if (quit_)
      return std::nullopt;
    // Sent messages are not bounded by maxQueue_: the sender waits, so they cannot pile up.
    queue_.push_back(Item{target, std::move(message), reply});
  }
  wake_.notify_one();
  return answer.get();
}

void UiLoop::SetTimer(TargetId target, unsigned id, std::chrono::milliseconds interval,
                      std::function<void()> fire) {
  // The first firing comes one interval after arming, and re-arming an armed id pushes its due
  // time back to a full interval from now.
  timers_[{target, id}] = Timer{Clock::now() + interval, interval, std::move(fire)};
}

bool UiLoop::KillTimer(TargetId target, unsigned id) { return timers_.erase({target, id}) > 0; }

int UiLoop::Run() {
  loopThread_.store(std::this_thread::get_id());
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (quit_)
        return code_;
    }
    Step(std::nullopt);
  }
}

void UiLoop::Quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // Only the first Quit's code is kept. notify_all wakes Run and a modal wait alike.
    if (!quit_)
      code_ = code;
    quit_ = true;
    for (Item& item : queue_)
      if (item.reply)
        item.reply->set_value(std::nullopt);
    queue_.clear();
  }
  wake_.notify_all();
}

// `done` is checked before each round, so a wait that is already done returns true without running
// anything. The timeout becomes an absolute deadline handed to Step, so a wait with no work still
// ends on time.
bool UiLoop::RunModal(const std::function<bool()>& done,
                      std::optional<std::chrono::milliseconds> timeout) {
  std::optional<Clock::time_point> until;
  if (timeout)
    until = Clock::now() + *timeout;
  while (!done()) {
    {
      std::lock_guard lock(mutex_);
      if (quit_)
        return false;
    }
    if (until && Clock::now() >= *until)
      return false;
    Step(until);
  }
  return true;
}

std::optional<UiLoop::Clock::time_point> UiLoop::NextDue() const {
  std::optional<Clock::time_point> next;
  for (const auto& [key, timer] : timers_)
    if (!next || timer.due < *next)
      next = timer.due;
  return next;
}

std::optional<std::int64_t> UiLoop::Dispatch(TargetId target, const Message& message) {
  auto it = handlers_.find({target, message.id});
  if (it == handlers_.end())
    return std::nullopt;
  Handler handler = it->second;  // a copy: the handler may replace itself
  return handler(message);
}

// The keys of due timers are collected first because a callback may insert or erase timers. Each
// key is looked up again, so a timer killed by an earlier callback, or re-armed to a later due
// time, is skipped this round.
void UiLoop::Step(std::optional<Clock::time_point> until) {
  // Timers that are due, each once per round; a callback may kill or re-arm any timer.
  const auto now = Clock::now();
  std::vector<std::pair<TargetId, unsigned>> due;
  for (const auto& [key, timer] : timers_)
    if (timer.due <= now)
      due.push_back(key);
  for (const auto& key : due) {
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.due > now)
      continue;
    // The next due time counts from this round's `now`, not from the old due time, so a late timer
    // fires once rather than once per missed interval. Example: with an interval of 100 ms, due at
    // 1000, and the round at 1350, it fires once and is next due at 1450. The callback is copied
    // because it may kill its own timer.
    it->second.due = now + it->second.interval;
    auto fire = it->second.fire;
    fire();
  }

  // The wait ends at the earlier of the next timer and the modal deadline; a timer due in 40 ms
  // and a deadline in 500 ms give a 40 ms wait.
  std::optional<Clock::time_point> wakeAt = NextDue();
  if (until && (!wakeAt || *until < *wakeAt))
    wakeAt = until;
  Item item;
  {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return quit_ || !queue_.empty(); };
    if (wakeAt)
      wake_.wait_until(lock, *wakeAt, ready);
    else
      wake_.wait(lock, ready);
    // A timeout with an empty queue, or a quit, ends the round without a message, and the caller
    // decides whether to loop again.
    if (quit_ || queue_.empty())
      return;
    item = std::move(queue_.front());
    queue_.pop_front();
  }
  // The message runs outside the lock, so its handler may Post, Send or Quit.
  auto result = Dispatch(item.target, item.message);
  if (item.reply)
    item.reply->set_value(result);
}

}  // namespace Gui
