// CTelnetPeerSocket: the socket of a Telnet peer (a client's host, a server's client), which keeps
// the port data of the messages it could not send, plain, and never a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "engine/net/USocketProtocol.h"
#include "engine/protocol/BaseProtocol.h"

// Everything sent on it is a whole Telnet message that belongs to one session: escaped data, a
// negotiation or a COM-port command. Replayed on the next connection as it stands, a command would
// reach a peer that never asked for it, and data would be escaped for a session that is gone. So
// what it could not send (a block Send failed, the end of the send queue when the connection
// closes) goes into the cache as the port's plain data: data messages unescaped, commands dropped.
// The next session (the same host's next connection, or a server's next client) sends those bytes
// through its own session, ahead of newer port data, as its protocol sends the cache.
//
// The queue's end may begin inside a message (the kernel took the message's head): the socket notes
// the length and kind of each message Send took, as far back as the queue may reach, so that the
// cut message is known (a cut inside a doubled 255 keeps that 255: the peer got only its half).
//
// Threads: the base calls OnBlockTaken, KeepUnsent and KeepUnsentTail one at a time, in the send
// order it keeps under CUSocketProtocol::unsentMutex_; the notes are touched only there.
class CTelnetPeerSocket : public CUSocketProtocol {
 public:
  // `holder`, when given, is held as long as the socket (a server's client holds its protocol, so
  // that a callback on its thread after the client left the list never outlives the protocol).
  CTelnetPeerSocket(CUSocketOwner* owner, CInactivityQueue* inactivity,
                    Common::Ptr<CBaseProtocol> holder = nullptr)
      : CUSocketProtocol(owner, inactivity), holder_(std::move(holder)) {}

  // The plain data of a Telnet data message as this side writes it (each 255 doubled). `cut`: the
  // message's head went before (at an unknown place), so a leading odd run of 255s begins with the
  // second half of a doubled 255: that 255 counts as not delivered, since a peer takes nothing of
  // the first half alone.
  static std::vector<uint8_t> PlainData(std::span<const uint8_t> message, bool cut);
  // Whether a whole message this side wrote is port data (escaped data begins with a byte other
  // than 255, or with a doubled 255); else it is a command.
  static bool IsData(std::span<const uint8_t> message);

 protected:
  size_t KeepUnsent(const uint8_t* data, size_t length) override;
  size_t KeepUnsentTail(const uint8_t* data, size_t length) override;
  void OnBlockTaken(const uint8_t* data, size_t length) override;

 private:
  struct Message {
    size_t length;
    bool data;
  };
  std::deque<Message> taken_;  // the messages the queue may still hold, oldest first
  size_t takenBytes_ = 0;      // the sum of their lengths
  const Common::Ptr<CBaseProtocol> holder_;
};
