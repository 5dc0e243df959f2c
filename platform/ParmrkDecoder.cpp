// ParmrkDecoder: turns a tty's marked input (PARMRK) back into data bytes, breaks and errors.
#include "platform/ParmrkDecoder.h"

namespace Platform {

ParmrkDecoder::Decoded ParmrkDecoder::Decode(std::span<uint8_t> buffer) {
  Decoded d;
  for (const uint8_t byte : buffer) {
    if (raw_ > 0) {
      --raw_;
      buffer[d.count++] = byte;
      continue;
    }
    switch (state_) {
      case State::kData:
        if (byte == 0xFF) {
          state_ = State::kAfterFf;
        } else {
          buffer[d.count++] = byte;
        }
        break;
      case State::kAfterFf:
        if (byte == 0xFF) {
          buffer[d.count++] = 0xFF;
          state_ = State::kData;
        } else if (byte == 0x00) {
          state_ = State::kAfterFf00;
        } else {
          // The line discipline makes no such mark; keep the byte (writing the lone 0xFF too
          // could overtake the input when the mark began in the previous buffer).
          buffer[d.count++] = byte;
          state_ = State::kData;
        }
        break;
      case State::kAfterFf00:
        if (byte == 0x00) {
          ++d.breaks;
        } else {
          d.errors |= errorBit_;
          buffer[d.count++] = byte;
        }
        state_ = State::kData;
        break;
    }
  }
  return d;
}

}  // namespace Platform
