// CTelnetPeerSocket: keeps the plain port data of the Telnet messages it could not send.
#include "engine/telnet/TelnetPeerSocket.h"

#include <algorithm>

#include "engine/telnet/TelnetCodes.h"

using Telnet::kIac;

bool CTelnetPeerSocket::IsData(std::span<const uint8_t> message) {
  return !message.empty() && (message[0] != kIac || (message.size() > 1 && message[1] == kIac));
}

std::vector<uint8_t> CTelnetPeerSocket::PlainData(std::span<const uint8_t> message, bool cut) {
  std::vector<uint8_t> plain;
  plain.reserve(message.size());
  size_t i = 0;
  if (cut) {
    // Every run of 255s of a whole data message is even: an odd run at the cut begins with the
    // second half of a doubled 255, whose first half alone reached the peer: no data to it (it
    // waits for the byte that follows), so the 255 is still to be delivered.
    size_t run = 0;
    while (run < message.size() && message[run] == kIac) ++run;
    if (run % 2 == 1) {
      plain.push_back(kIac);
      i = 1;
    }
  }
  for (; i < message.size(); ++i) {
    plain.push_back(message[i]);
    if (message[i] == kIac) ++i;  // the second of a doubled 255
  }
  return plain;
}

size_t CTelnetPeerSocket::KeepUnsent(const uint8_t* data, size_t length) {
  const std::span<const uint8_t> message(data, length);
  if (!IsData(message)) return 0;
  const std::vector<uint8_t> plain = PlainData(message, false);
  Add(plain);
  return plain.size();
}

size_t CTelnetPeerSocket::KeepUnsentTail(const uint8_t* data, size_t length) {
  // The queue's end is the end of the newest messages taken: walk back over them to find where
  // each begins.
  struct Piece {
    std::span<const uint8_t> bytes;
    bool data;
    bool cut;  // the message's head went before
  };
  std::vector<Piece> pieces;  // newest first
  size_t end = length;
  for (auto m = taken_.rbegin(); m != taken_.rend() && end > 0; ++m) {
    const size_t size = std::min(m->length, end);
    pieces.push_back(Piece{std::span<const uint8_t>(data + (end - size), size), m->data,
                           size < m->length});
    end -= size;
  }
  taken_.clear();
  takenBytes_ = 0;
  // Bytes before every noted message (`end` left) cannot be told apart: none are expected, since
  // the notes reach as far back as the queue, and they are left out rather than guessed at.
  std::vector<uint8_t> plain;
  for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
    if (!piece->data) continue;
    const std::vector<uint8_t> part = PlainData(piece->bytes, piece->cut);
    plain.insert(plain.end(), part.begin(), part.end());
  }
  Add(plain);
  return plain.size();
}

void CTelnetPeerSocket::OnBlockTaken(const uint8_t* data, size_t length) {
  taken_.push_back(Message{length, IsData(std::span<const uint8_t>(data, length))});
  takenBytes_ += length;
  // Only the messages the queue may still hold are kept: it holds the end of what was taken.
  const size_t queued = QueuedBytes();
  while (!taken_.empty() && takenBytes_ - taken_.front().length >= queued) {
    takenBytes_ -= taken_.front().length;
    taken_.pop_front();
  }
}
