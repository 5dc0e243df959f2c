// CMessageFramer: cuts a byte stream into control messages, each ending with "</proto>".
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace Common {

// Incremental framer shared by every reader of control messages (pipe server and clients, mirror
// listener, front end). Feed it the bytes of each read as they come; take the complete messages
// with Next. A message is everything up to and including the first "</proto>"; the one line feed
// that senders write after it is consumed with it (whether it comes in the same read or the next),
// so every message text ends with "</proto>" whatever the read sizes were. The terminator may be
// split across reads; other bytes after it start the next message and are kept.
//
// Bounded: a message (complete or still growing) longer than the cap is refused. After a refusal
// the framer is failed: Feed keeps failing and Next gives nothing until Reset; the caller drops
// the peer. Not thread-safe: one reader owns one framer.
class CMessageFramer {
 public:
  static constexpr std::string_view kTerminator = "</proto>";
  static constexpr size_t kDefaultMaxMessage = 4u * 1024 * 1024;

  explicit CMessageFramer(size_t maxMessage = kDefaultMaxMessage);

  // Appends one read's bytes. Fails (and the framer becomes failed) when a message passes the cap.
  Platform::Result Feed(std::string_view bytes);

  // The oldest complete message not yet taken, or nullopt.
  std::optional<std::string> Next();

  // Bytes of the message still being received (after the last complete one).
  size_t Pending() const { return pending_.size(); }
  bool Failed() const { return failed_; }
  size_t MaxMessage() const { return maxMessage_; }

  // Forgets everything: pending bytes, complete messages not taken, the failed state.
  void Reset();

 private:
  // Moves every complete message from pending_ to ready_; false when a message passes the cap.
  // lastCutAtEnd_ tells whether a cut left nothing pending.
  bool Extract();

  size_t maxMessage_;
  std::string pending_;             // bytes of the message being received
  size_t scanned_ = 0;              // pending_[0, scanned_) holds no full terminator
  bool wantLineFeed_ = false;       // the last message ended at a read's end: drop a leading '\n'
  bool lastCutAtEnd_ = false;       // set by Extract
  std::deque<std::string> ready_;   // complete messages, oldest first
  bool failed_ = false;
};

}  // namespace Common
