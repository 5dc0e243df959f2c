// CMessageFramer: cuts a byte stream into control messages, each ending with "</proto>".
#include "Common/MessageFramer.h"

#include <algorithm>

namespace Common {

CMessageFramer::CMessageFramer(size_t maxMessage) : maxMessage_(std::max<size_t>(maxMessage, 1)) {}

Platform::Result CMessageFramer::Feed(std::string_view bytes) {
  if (failed_) {
    return Platform::Result::Fail("control message framer has failed before");
  }
  if (wantLineFeed_ && !bytes.empty()) {
    // The line feed that ends the previous message arrived with this read: it belongs to that
    // message, not to the next one.
    wantLineFeed_ = false;
    if (bytes.front() == '\n') {
      bytes.remove_prefix(1);
    }
  }
  bool cutAtEnd = false;
  while (true) {
    if (!Extract()) {
      failed_ = true;
      pending_.clear();
      scanned_ = 0;
      ready_.clear();
      return Platform::Result::Fail("control message longer than " + std::to_string(maxMessage_) +
                                    " bytes");
    }
    cutAtEnd = lastCutAtEnd_ || (cutAtEnd && pending_.empty());
    if (bytes.empty()) {
      break;
    }
    // Never hold more than the cap plus one byte of one message, so an overflow shows at once.
    const size_t room = maxMessage_ + 1 - pending_.size();
    const size_t take = std::min(bytes.size(), room);
    pending_.append(bytes.data(), take);
    bytes.remove_prefix(take);
  }
  wantLineFeed_ = cutAtEnd && pending_.empty();
  return Platform::Result::Ok();
}

bool CMessageFramer::Extract() {
  lastCutAtEnd_ = false;
  while (true) {
    const size_t at = pending_.find(kTerminator, scanned_);
    if (at == std::string::npos) {
      // A partial terminator may sit at the end: look at it again with the next bytes.
      scanned_ = pending_.size() >= kTerminator.size() ? pending_.size() - kTerminator.size() + 1 : 0;
      return pending_.size() <= maxMessage_;
    }
    const size_t end = at + kTerminator.size();
    if (end > maxMessage_) {
      return false;
    }
    // The line feed after the terminator is part of this message's bytes but not of its text.
    const size_t next = end < pending_.size() && pending_[end] == '\n' ? end + 1 : end;
    std::string rest = pending_.substr(next);
    pending_.resize(end);
    ready_.push_back(std::move(pending_));
    pending_ = std::move(rest);
    scanned_ = 0;
    lastCutAtEnd_ = pending_.empty();
  }
}

std::optional<std::string> CMessageFramer::Next() {
  if (failed_ || ready_.empty()) {
    return std::nullopt;
  }
  std::string message = std::move(ready_.front());
  ready_.pop_front();
  return message;
}

void CMessageFramer::Reset() {
  pending_.clear();
  scanned_ = 0;
  wantLineFeed_ = false;
  lastCutAtEnd_ = false;
  ready_.clear();
  failed_ = false;
}

}  // namespace Common
