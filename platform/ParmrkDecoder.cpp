// ParmrkDecoder: turns a tty's marked input (PARMRK) back into data bytes, breaks and errors.
#include "platform/ParmrkDecoder.h"

#include <algorithm>
#include <cstring>

namespace Platform {

ParmrkDecoder::Decoded ParmrkDecoder::Decode(std::span<uint8_t> buffer) {
  Decoded d;
  uint8_t* const bytes = buffer.data();
  const size_t size = buffer.size();
  size_t i = 0;
  if (raw_ > 0) {
    // The lead that came in before marks were switched on passes as it stands.
    const size_t lead = std::min(raw_, size);
    raw_ -= lead;
    d.count = lead;
    i = lead;
  }
  while (i < size) {
    if (state_ == State::kData) {
      // A run of plain data up to the next mark moves as a whole (not at all before the first).
      const auto* mark = static_cast<const uint8_t*>(std::memchr(bytes + i, 0xFF, size - i));
      const size_t end = mark != nullptr ? static_cast<size_t>(mark - bytes) : size;
      if (d.count != i) std::memmove(bytes + d.count, bytes + i, end - i);
      d.count += end - i;
      i = end;
      if (i < size) {
        state_ = State::kAfterFf;
        ++i;
      }
      continue;
    }
    const uint8_t byte = bytes[i++];
    if (state_ == State::kAfterFf) {
      if (byte == 0xFF) {
        bytes[d.count++] = 0xFF;
        state_ = State::kData;
      } else if (byte == 0x00) {
        state_ = State::kAfterFf00;
      } else {
        // The line discipline makes no such mark; keep the byte (writing the lone 0xFF too
        // could overtake the input when the mark began in the previous buffer).
        bytes[d.count++] = byte;
        state_ = State::kData;
      }
      continue;
    }
    // kAfterFf00
    if (byte == 0x00) {
      ++d.breaks;
    } else {
      d.errors |= errorBit_;
      bytes[d.count++] = byte;
    }
    state_ = State::kData;
  }
  return d;
}

}  // namespace Platform
