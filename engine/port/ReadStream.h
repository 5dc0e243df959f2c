// CReadStream: what a port read from its device and its owner has not taken yet: the bytes, with
// the settings changes the device found among them in their places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

// A plain object with no device, no thread and no lock of its own: its port (CComPort) guards it
// with CComPort::rxMutex_ and tells the device's changes (TakeChange) as this says.
//
// The items and what each transition does to the items around it:
// - Bytes (Add) go behind every item; a change (AddChange) goes behind every byte so far.
// - A read (Read) takes the oldest bytes, up to the first change: a change keeps its place, and
//   is due (TakeDueChange) once every byte before it was taken; then the bytes behind it are
//   offered (Offerable counts those up to the next change).
// - A drop (Drop: the far end's session turned, CComPortVirtual::OnSessionTurn) throws away the
//   oldest bytes and the changes among them; a change right behind the last byte dropped stays.
// - A close (CloseChanges) keeps the bytes for the owner to take and drops the changes: they are
//   told no more. An open (Clear) drops everything.
class CReadStream {
 public:
  void Add(const uint8_t* data, size_t length);
  void AddChange() { changes_.push_back(bytes_.size()); }

  // Moves up to `length` of the oldest bytes out, stopping at the first change.
  size_t Read(uint8_t* buffer, size_t length);
  // Bytes a read may take now: those before the first change.
  size_t Offerable() const { return changes_.empty() ? bytes_.size() : changes_.front(); }
  // True, and the change leaves the stream, when no byte waits before the first change.
  bool TakeDueChange();

  // What a drop threw away.
  struct Dropped {
    size_t bytes = 0;
    size_t changes = 0;
  };
  Dropped Drop(size_t count);
  void CloseChanges() { changes_.clear(); }
  void Clear();

  size_t Bytes() const { return bytes_.size(); }
  size_t Changes() const { return changes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  std::deque<size_t> changes_;  // oldest first, each as the count of bytes ahead of it
};
