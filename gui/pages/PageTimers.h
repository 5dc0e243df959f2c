// CPageTimers: the one-shot timers of a page behind a small interface, so tests drive them with a
// fake clock; CLoopTimers runs them on the UI loop.
#pragma once

#include <chrono>
#include <functional>

#include "gui/core/UiLoop.h"

namespace Gui {

// UI thread only.
class CPageTimers {
 public:
  virtual ~CPageTimers() = default;
  // Arms timer `id` (re-arming restarts the wait): `fire` runs once, on the UI thread, `delay`
  // later.
  virtual void Arm(unsigned id, std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void Kill(unsigned id) = 0;
};

// Timers of one UI-loop target; the loop must outlive the object.
class CLoopTimers : public CPageTimers {
 public:
  CLoopTimers(UiLoop& loop, TargetId target) : loop_(loop), target_(target) {}
  void Arm(unsigned id, std::chrono::milliseconds delay, std::function<void()> fire) override {
    loop_.SetTimer(target_, id, delay, [this, id, fire = std::move(fire)] {
      loop_.KillTimer(target_, id);
      fire();
    });
  }
  void Kill(unsigned id) override { loop_.KillTimer(target_, id); }

 private:
  UiLoop& loop_;
  const TargetId target_;
};

}  // namespace Gui
