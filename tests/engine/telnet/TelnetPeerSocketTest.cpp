#include "engine/telnet/TelnetPeerSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/telnet/TelnetWire.h"
#include "../SocketTestKit.h"

namespace {

using Kind = CUSocket::Kind;
using Telnet::EncodeData;
using Telnet::EncodeSubnegotiation;
using Bytes = std::vector<uint8_t>;

// Closes the socket when its reader says the peer went, as the protocols do.
class ClosingOwner : public CUSocketOwner {
 public:
  SocketTestKit::Record record;
  int disconnected = 0;  // guarded by record

  bool OnSocketConnected(CUSocketProtocol&) override { return true; }
  void OnSocketDisconnected(CUSocketProtocol&) override {
    record.Change([&] { ++disconnected; });
  }
  void OnSocketData(boost::intrusive_ptr<CUSocketProtocol> socket, int count) override {
    std::vector<uint8_t> discard(static_cast<size_t>(count));
    socket->Recv(discard.data(), count);
  }
  bool OnAccept(CUSocketProtocol&, Platform::SocketPtr, const Platform::SocketAddress&) override {
    return false;
  }
  void OnSocketClosed(CUSocketProtocol& socket) override { socket.CloseSockets(true); }
  void Report(const std::string&) override {}
  std::string ConnectionName() const override { return "tn"; }
};

// The data a peer takes out of what it received: commands left out, a doubled 255 as one, and a
// 255 whose second half never came (the connection ended) not taken at all.
Bytes PeerData(const std::string& wire) {
  Bytes data;
  for (size_t i = 0; i < wire.size(); ++i) {
    const auto b = static_cast<uint8_t>(wire[i]);
    if (b != 255) {
      data.push_back(b);
      continue;
    }
    if (i + 1 >= wire.size()) break;
    const auto next = static_cast<uint8_t>(wire[i + 1]);
    if (next == 255) {
      data.push_back(255);
      ++i;
    } else if (next == 250) {  // to the end of the subnegotiation
      while (i + 1 < wire.size() &&
             !(static_cast<uint8_t>(wire[i]) == 255 && static_cast<uint8_t>(wire[i + 1]) == 240)) {
        ++i;
      }
      ++i;
    } else {
      i += 2;  // WILL, WONT, DO, DONT and their option
    }
  }
  return data;
}

// Data full of 255s, at every place of a block.
Bytes Data(size_t offset, size_t count) {
  Bytes out(count);
  for (size_t i = 0; i < count; ++i) {
    const size_t n = offset + i;
    out[i] = n % 7 == 0 || n % 11 == 0 ? 255 : static_cast<uint8_t>(n % 251);
  }
  return out;
}

TEST(TelnetPeerSocketTest, TellsDataMessagesFromCommands) {
  struct Case {
    Bytes message;
    bool data;
  } const cases[] = {
      {{'a', 'b'}, true},
      {{255, 255, 'a'}, true},
      {{255, 255}, true},
      {{255, 251, 44}, false},
      {{255, 250, 44, 1, 0, 0, 37, 128, 255, 240}, false},
      {{255}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CTelnetPeerSocket::IsData(c.message), c.data) << testing::PrintToString(c.message);
  }
}

TEST(TelnetPeerSocketTest, PlainDataOfAWholeOrCutDataMessage) {
  struct Case {
    Bytes message;
    bool cut;
    Bytes plain;
  } const cases[] = {
      {{'a', 255, 255, 'b'}, false, {'a', 255, 'b'}},
      {{255, 255, 255, 255}, false, {255, 255}},
      // Cut inside a doubled 255: the peer got only its first half, so the 255 is still to come.
      {{255, 'b'}, true, {255, 'b'}},
      {{255, 255, 255, 'c'}, true, {255, 255, 'c'}},
      // Cut between two doubled 255s.
      {{255, 255, 'c'}, true, {255, 'c'}},
      {{'x', 255, 255}, true, {'x', 255}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CTelnetPeerSocket::PlainData(c.message, c.cut), c.plain)
        << testing::PrintToString(c.message) << " cut " << c.cut;
  }
}

// A peer that takes nothing is dropped for the send patience while data and commands wait for it:
// what reached it and what the socket kept are, between them, the data sent, each byte once, in
// order, and the cache holds no command and no doubled 255.
TEST(TelnetPeerSocketTest, ADroppedPeersQueueIsKeptAsPlainDataAndAFailedSendAlike) {
  Platform::SocketPtr peer, end;
  {
    Platform::ListenSockets server = Platform::ListenAll(Kind::Tcp, 0, 5);
    ASSERT_TRUE(server.v4);
    auto address = Platform::ResolveAddress(
        "127.0.0.1", Platform::LocalAddress(*server.v4).Port(), 1, true);
    peer = Platform::ConnectTcp(*address).socket;
    for (int i = 0; i < 100 && peer && !end; ++i) {
      Platform::PollItem item{server.v4->Fd(), true, false};
      Platform::Poll(std::span(&item, 1), 100);
      end = Platform::Accept(*server.v4).socket;
    }
  }
  ASSERT_TRUE(peer && end);
  const int buffer = 32 << 10;  // small kernel buffers, full before the queue is
  ASSERT_EQ(setsockopt(peer->Fd(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer)), 0);
  ASSERT_EQ(setsockopt(end->Fd(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer)), 0);

  std::unique_ptr<Timers::CTimerDispatcher> clock = Timers::CTimerDispatcher::CreateManual();
  CInactivityQueue queue{*clock};
  ClosingOwner owner;
  boost::intrusive_ptr<CTelnetPeerSocket> socket(new CTelnetPeerSocket(&owner, &queue));
  socket->SetLimit(64 << 20);
  socket->SetSendTimeout(500);
  ASSERT_TRUE(socket->Attach(end, Kind::Tcp));
  ASSERT_TRUE(socket->StartReader(true));

  // Data messages of uneven sizes with a command between each two, until the queue is full.
  const Bytes command = EncodeSubnegotiation(44, Bytes{101, 1, 2, 3});
  Bytes sent;
  for (size_t size = 1000; socket->HasRoom(); size += 777) {
    const Bytes data = Data(sent.size(), size);
    const Bytes message = EncodeData(data);
    ASSERT_EQ(socket->Send(message.data(), static_cast<int>(message.size())),
              static_cast<int>(message.size()));
    sent.insert(sent.end(), data.begin(), data.end());
    ASSERT_EQ(socket->Send(command.data(), static_cast<int>(command.size())),
              static_cast<int>(command.size()));
  }
  ASSERT_GT(socket->QueuedBytes(), 0u);
  ASSERT_TRUE(owner.record.WaitFor([&] { return owner.disconnected == 1; }));
  // A block sent once the connection is gone: its data is kept behind the queue's, its command not.
  const Bytes last = Data(sent.size(), 3000);
  const Bytes lastMessage = EncodeData(last);
  EXPECT_EQ(socket->Send(lastMessage.data(), static_cast<int>(lastMessage.size())), -1);
  EXPECT_EQ(socket->Send(command.data(), static_cast<int>(command.size())), -1);
  sent.insert(sent.end(), last.begin(), last.end());

  Bytes got = PeerData(SocketTestKit::ReadUntil(*peer, 0, true));
  const Bytes kept = socket->Take();
  got.insert(got.end(), kept.begin(), kept.end());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  socket->CloseSockets(false);
  socket->DetachOwner();
}

}  // namespace
