// Navigation::CHistory: the last pages shown (at most four), stepped through and replayed.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Navigation {

// One entry: a page switch that can be made again.
class CBaseHistoryCommand {
 public:
  explicit CBaseHistoryCommand(std::string name) : name_(std::move(name)) {}
  virtual ~CBaseHistoryCommand() = default;
  virtual void Execute() = 0;
  virtual std::string Name() const = 0;  // the title shown in the drop-down
  virtual bool Equals(const CBaseHistoryCommand& other) const = 0;
  const std::string& ConnectionName() const { return name_; }

 private:
  std::string name_;
};

// A page switch: the page type and the connection key (may be empty).
class CNextConnection : public CBaseHistoryCommand {
 public:
  // Shows the page again ("GoNextWindowEx" with the type and the key, none when empty).
  using Replay = std::function<void(int type, const std::optional<std::string>& key)>;

  CNextConnection(int type, std::string name, std::string title, std::string key, Replay replay);
  void Execute() override;
  std::string Name() const override { return title_; }
  // Same title and same connection name (type and key are not compared).
  bool Equals(const CBaseHistoryCommand& other) const override;
  int Type() const { return type_; }
  const std::string& Key() const { return key_; }

 private:
  int type_;
  std::string title_;
  std::string key_;
  Replay replay_;
};

// UI thread only. Entry 0 is the newest; the current position may be one past the oldest entry
// (no entry current).
class CHistory {
 public:
  static constexpr size_t kMaxSize = 4;

  explicit CHistory(CNextConnection::Replay replay) : replay_(std::move(replay)) {}

  void Push(int type, const std::string& name, const std::string& title, const std::string& key);
  // Toward the newer entry; from "no entry current" this reaches the oldest one.
  void StepNewer();
  void StepOlder();
  void GoTo(size_t index);
  // Removes the connection's entries; no entry is current afterwards.
  void RemoveConnection(const std::string& name);
  // Forgets every entry (the connection table was emptied: its keys mean nothing any more).
  void Clear();

  size_t Size() const { return entries_.size(); }
  size_t Position() const { return position_; }
  bool Replaying() const { return replaying_; }
  const CBaseHistoryCommand& Entry(size_t index) const { return *entries_.at(index); }
  bool CanStepNewer() const { return entries_.size() > 1 && position_ != 0; }
  bool CanStepOlder() const { return position_ + 1 < entries_.size(); }

 private:
  void Replay(size_t index);

  CNextConnection::Replay replay_;
  std::deque<std::shared_ptr<CBaseHistoryCommand>> entries_;
  size_t position_ = 0;
  bool replaying_ = false;
};

}  // namespace Navigation
