// ParmrkDecoder: turns a tty's marked input (PARMRK) back into data bytes, breaks and errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Platform {

// With PARMRK the line discipline sends 0xFF 0xFF for a data byte 0xFF, 0xFF 0x00 0x00 for a
// break and 0xFF 0x00 c for a byte c received with a parity or framing error. A mark may be
// split across reads, so the decoder keeps its state between calls. Bytes the line discipline
// took in before PARMRK was switched on carry no marks: PassRaw says how many lead the input.
// One reader thread only.
class ParmrkDecoder {
 public:
  struct Decoded {
    size_t count = 0;     // data bytes now at the front of the buffer
    uint32_t breaks = 0;  // breaks seen
    uint32_t errors = 0;  // error bits seen (the bit given to SetErrorBit)
  };

  // Decodes in place: the data bytes move to the front of `buffer`.
  Decoded Decode(std::span<uint8_t> buffer);
  // The bit reported for a byte marked as received in error (parity or framing).
  void SetErrorBit(uint32_t bit) { errorBit_ = bit; }
  void Reset() {
    state_ = State::kData;
    raw_ = 0;
  }
  // The next `count` bytes of the input are data as they stand (received before marking began).
  void PassRaw(size_t count) { raw_ = count; }

 private:
  enum class State { kData, kAfterFf, kAfterFf00 };
  State state_ = State::kData;
  size_t raw_ = 0;  // bytes still to pass unmarked
  uint32_t errorBit_ = 0x08;
};

}  // namespace Platform
