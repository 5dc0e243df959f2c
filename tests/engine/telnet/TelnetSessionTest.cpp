#include "engine/telnet/TelnetSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <thread>
#include <string>
#include <vector>

#include "TelnetTestPeers.h"

namespace {

using Lines = std::vector<std::string>;

const Bytes kOffers{255, 251, 0, 255, 253, 0, 255, 251, 44, 255, 253, 44};
// The opening that pyserial's client sends for 57600 baud, 7 data bits, even parity, 2 stop bits.
const Bytes kPyserialOpening{
    255, 253, 1,  255, 251, 3,   255, 253, 3,   255, 253, 44,  255, 251, 44,  255, 250, 44, 1,  0,
    0,   225, 0,  255, 240, 255, 250, 44,  2,   7,   255, 240, 255, 250, 44,  3,   3,   255, 240, 255,
    250, 44,  4,  2,   255, 240, 255, 250, 44,  5,   1,   255, 240, 255, 250, 44,  5,   8,   255, 240,
    255, 250, 44, 5,   11,  255, 240, 255, 250, 44,  12,  1,   255, 240, 255, 250, 44,  12,  2,   255, 240};
// What ser2net's RFC 2217 accepter sends first, then its modem state, then its refusal of DO 44.
const Bytes kSer2netOpening{255, 251, 3,   255, 253, 3,  255, 251, 1, 255, 254, 1,   255, 253,
                            0,   255, 251, 0,   255, 253, 44, 255, 250, 44,  107, 0, 255, 240, 255, 252, 44};

class TelnetSessionFixture : public ::testing::Test {
 protected:
  FakeTelnetPort port;
  RecordingLink link;

  // A session with the peer's opening done: the option is on in this role's direction.
  std::unique_ptr<CTelnetSession> Enabled(ETelnetRole role, CTelnetFlags flags = {}) {
    auto session = std::make_unique<CTelnetSession>(role, port, link);
    session->SetFlags(flags);
    EXPECT_TRUE(session->Start());
    session->Receive(Bytes{255, 253, 44, 255, 251, 44});
    EXPECT_TRUE(session->ComPortEnabled());
    link.Take();
    return session;
  }
};

TEST_F(TelnetSessionFixture, ServerCarriesOutPyserialsOpeningAndAnswersEveryRequest) {
  port.modem = 0x30;  // CTS and DSR on
  CTelnetSession server(ETelnetRole::kServer, port, link);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(link.Take(), (Lines{"255 251 0", "255 253 0", "255 251 44", "255 253 44"}));

  server.Receive(kPyserialOpening);
  EXPECT_EQ(link.Take(), (Lines{
                             "255 252 1",                      // WONT echo
                             "255 254 3",                      // DONT suppress-go-ahead
                             "255 252 3",                      // WONT suppress-go-ahead
                             "255 250 44 107 48 255 240",      // the lines, once the option is on
                             "255 250 44 101 0 0 225 0 255 240",  // 57600
                             "255 250 44 102 7 255 240",
                             "255 250 44 103 3 255 240",
                             "255 250 44 104 2 255 240",
                             "255 250 44 105 1 255 240",
                             "255 250 44 105 8 255 240",
                             "255 250 44 105 11 255 240",
                             "255 250 44 112 1 255 240",
                             "255 250 44 112 2 255 240",
                         }));
  EXPECT_EQ(port.baud, 57600u);
  EXPECT_EQ(port.lc, (CTelnetLineControl{2, 2, 7}));
  EXPECT_EQ(port.log, (Lines{"baud 57600", "lc 700", "lc 720", "lc 722", "hf 1/64", "dtr on", "rts on",
                             "purge rx", "purge tx"}));
  EXPECT_TRUE(port.data.empty());
}

// pyserial's client takes our DO 44 and WILL 44 as the answers to its own, still unsent, requests
// and never sends WILL 44: its first request is its agreement. A refused option stays refused.
TEST_F(TelnetSessionFixture, ServerTakesUseOfTheOfferedOptionAsAgreement) {
  CTelnetSession server(ETelnetRole::kServer, port, link);
  ASSERT_TRUE(server.Start());
  link.Take();
  server.Receive(Cat({{255, 253, 0, 255, 251, 0, 255, 253, 1}, Sb({1, 0, 0, 225, 0})}));
  EXPECT_TRUE(server.ComPortEnabled());
  EXPECT_EQ(link.Take(), (Lines{"255 252 1", "255 250 44 101 0 0 225 0 255 240"}));

  CTelnetSession refused(ETelnetRole::kServer, port, link);
  ASSERT_TRUE(refused.Start());
  link.Take();
  refused.Receive(Cat({{255, 252, 44}, Sb({1, 0, 0, 75, 0})}));
  EXPECT_FALSE(refused.ComPortEnabled());
  EXPECT_TRUE(link.Take().empty());
  EXPECT_EQ(port.baud, 57600u);
}

TEST_F(TelnetSessionFixture, ServerWithDynamicOffAnswersWithThePortsValuesAndChangesNothing) {
  CTelnetFlags flags;
  flags.dynamic = false;
  auto server = Enabled(ETelnetRole::kServer, flags);
  server->Receive(Cat({Sb({1, 0, 0, 75, 0}), Sb({2, 7}), Sb({3, 3}), Sb({4, 2}), Sb({5, 3})}));
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 101 0 0 37 128 255 240", "255 250 44 102 8 255 240",
                                "255 250 44 103 1 255 240", "255 250 44 104 1 255 240", "255 250 44 105 1 255 240"}));
  EXPECT_TRUE(port.log.empty());
}

TEST_F(TelnetSessionFixture, VirtualPortOnTheServerIsNotSetByThePeer) {
  port.real = false;
  auto server = Enabled(ETelnetRole::kServer);
  server->Receive(Cat({Sb({1, 0, 0, 75, 0}), Sb({2, 7})}));
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 101 0 0 37 128 255 240", "255 250 44 102 8 255 240"}));
  EXPECT_TRUE(port.log.empty());
}

// Requests a server receives that are malformed or out of range: no change, and an answer only
// where one is shown (the current value).
struct BadRequest {
  const char* name;
  Bytes input;
  Lines replies;
};
void PrintTo(const BadRequest& c, std::ostream* os) { *os << c.name; }

const BadRequest kBadRequests[] = {
    {"baud rate of three bytes", Sb({1, 0, 37, 128}), {}},
    {"baud rate of five bytes", Sb({1, 0, 0, 37, 128, 0}), {}},
    {"data size 9", Sb({2, 9}), {"255 250 44 102 8 255 240"}},
    {"data size 4", Sb({2, 4}), {"255 250 44 102 8 255 240"}},
    {"parity 6", Sb({3, 6}), {"255 250 44 103 1 255 240"}},
    {"stop size 4", Sb({4, 4}), {"255 250 44 104 1 255 240"}},
    {"data size without value", Sb({2}), {}},
    {"control value 20", Sb({5, 20}), {}},
    {"control value 25", Sb({5, 25}), {}},
    {"purge 0 and 4", Cat({Sb({12, 0}), Sb({12, 4})}), {}},
    {"codes of the server's range", Cat({Sb({101, 0, 0, 37, 128}), Sb({105, 8})}), {}},
    {"unknown code", Sb({13, 1}), {}},
    {"empty subnegotiation", Sb({}), {}},
    {"another option", {255, 250, 24, 1, 255, 240}, {}},
};

class TelnetBadRequests : public TelnetSessionFixture, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(TelnetBadRequests, ChangeNothing) {
  auto server = Enabled(ETelnetRole::kServer);
  server->Receive(GetParam().input);
  EXPECT_EQ(link.Take(), GetParam().replies);
  EXPECT_TRUE(port.log.empty());
  EXPECT_TRUE(port.data.empty());
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetBadRequests, ::testing::ValuesIn(kBadRequests));

// SET-CONTROL requests at the server: what the port does and the answer's value.
struct ControlCase {
  uint8_t value;
  Lines portLog;
  int reply;
};
void PrintTo(const ControlCase& c, std::ostream* os) { *os << int{c.value}; }

const ControlCase kControls[] = {
    {0, {}, 1},
    {1, {"hf 1/64"}, 1},
    {2, {"hf 1/67"}, 2},
    {3, {"hf 26/128"}, 3},
    {4, {}, 6},
    {5, {"break on"}, 5},
    {6, {"break off"}, 6},
    {7, {}, 8},
    {9, {"dtr off"}, 9},
    {10, {}, 11},
    {12, {"rts off"}, 12},
    {13, {}, 14},
    {15, {"hf 1/66"}, 15},
    {16, {"hf 1/128"}, 16},
    {17, {}, 1},
    {21, {"dcd on"}, 21},
    {24, {"ring off"}, 24},
};

class TelnetControls : public TelnetSessionFixture, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(TelnetControls, ActAndAnswer) {
  auto server = Enabled(ETelnetRole::kServer);
  server->Receive(Sb({5, GetParam().value}));
  EXPECT_EQ(port.log, GetParam().portLog);
  EXPECT_EQ(link.Take(), Lines{"255 250 44 105 " + std::to_string(GetParam().reply) + " 255 240"});
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetControls, ::testing::ValuesIn(kControls));

TEST_F(TelnetSessionFixture, LinesThePeerMayNotSetStayAsTheyAre) {
  CTelnetFlags flags;
  flags.peerDtr = flags.peerRts = flags.peerDcd = false;
  auto server = Enabled(ETelnetRole::kServer, flags);
  server->Receive(Cat({Sb({5, 9}), Sb({5, 12}), Sb({5, 21}), Sb({5, 7})}));
  EXPECT_TRUE(port.log.empty());
  EXPECT_EQ(link.Take().back(), "255 250 44 105 8 255 240");  // DTR is still on
}

TEST_F(TelnetSessionFixture, ServerReportsLinesAndBreaksUnderTheClientsMasks) {
  port.modem = 0x10;
  auto server = Enabled(ETelnetRole::kServer);
  server->OnModemStatus(0x10);  // no change
  server->OnModemStatus(0x30);  // DSR on
  server->OnBreak();            // line-state mask is 0 by default
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 107 50 255 240"}));

  server->Receive(Cat({Sb({10, 16}), Sb({11, 0x80})}));  // breaks; DCD only
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 110 16 255 240", "255 250 44 111 128 255 240"}));
  server->OnModemStatus(0x20);  // CTS off: masked
  server->OnModemStatus(0xA0);  // DCD on; its change bit is masked off
  server->OnBreak();
  port.modem = 0xF0;
  server->Receive(Sb({7}));  // pyserial's poll
  EXPECT_EQ(link.Take(),
            (Lines{"255 250 44 107 128 255 240", "255 250 44 106 16 255 240", "255 250 44 107 128 255 240"}));
}

TEST_F(TelnetSessionFixture, SignatureIsAnsweredAndIdentifiesOurPeer) {
  auto server = Enabled(ETelnetRole::kServer);
  server->Receive(Cat({Sb({0, 's', 'e', 'r'}), Sb({0})}));
  EXPECT_FALSE(server->PeerIsOurs());
  EXPECT_EQ(server->PeerSignature(), "ser");
  const std::string ours = "255 250 44 100 80 111 110 116 105 118 97 114 32 54 46 48 255 240";
  EXPECT_EQ(link.Take(), Lines{ours});
  server->Receive(Sb({0, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r', ' ', '7'}));
  EXPECT_TRUE(server->PeerIsOurs());
  EXPECT_TRUE(link.Take().empty());  // a signature given is not answered: no loop
}

// Once the port holds another value than a peer was told (the device kept another, or a port that
// opened later did), a server tells a standard client of a real port the value in force, once;
// a client of ours is told nothing, since it takes such a message as a request and answers it,
// nor is anyone when our side is the client or the port is virtual.
TEST_F(TelnetSessionFixture, AStandardClientHearsTheValuesThePortKeeps) {
  struct Case {
    const char* what;
    ETelnetRole role;
    bool real;
    bool ours;
    Lines told;
  };
  const Case cases[] = {
      {"standard client", ETelnetRole::kServer, true, false,
       {"255 250 44 101 0 0 37 128 255 240", "255 250 44 102 8 255 240"}},
      {"client of ours", ETelnetRole::kServer, true, true, {}},
      {"virtual port", ETelnetRole::kServer, false, false, {}},
      {"our side the client", ETelnetRole::kClient, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    port = FakeTelnetPort{};
    port.real = c.real;
    auto session = Enabled(c.role);
    const uint8_t offset = c.role == ETelnetRole::kServer ? 0 : 100;
    if (c.ours) session->Receive(Sb({offset, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}));
    // Asked for 7 data bits and 38400 baud: told so, or (virtual) the port's values.
    session->Receive(Cat({Sb({static_cast<uint8_t>(offset + 2), 7}),
                          Sb({static_cast<uint8_t>(offset + 1), 0, 0, 150, 0})}));
    link.Take();
    port.lc.wordLength = 8;
    port.baud = 9600;
    session->ConfirmSettings();
    session->ConfirmSettings();
    EXPECT_EQ(link.Take(), c.told);
  }
}

TEST_F(TelnetSessionFixture, ClientAgainstSer2netSendsItsSettingsOnceTheOptionIsAccepted) {
  port.real = false;
  port.baud = 115200;
  port.lc = {0, 0, 8};
  port.hf = {0x08, 0x80, 0, 0};
  port.modem = 0x30;
  CTelnetSession client(ETelnetRole::kClient, port, link);
  ASSERT_TRUE(client.Start());
  link.Take();
  client.Receive(kSer2netOpening);
  EXPECT_EQ(link.Take(), (Lines{
                             "255 254 3", "255 252 3", "255 254 1",  // refusals, the peer's DONT 1 unanswered
                             "255 250 44 0 80 111 110 116 105 118 97 114 32 54 46 48 255 240",  // who we are
                             "255 250 44 0 255 240",                                           // who are you
                             "255 250 44 10 16 255 240", "255 250 44 11 255 255 255 240",
                             "255 250 44 1 0 1 194 0 255 240", "255 250 44 4 1 255 240", "255 250 44 3 1 255 240",
                             "255 250 44 2 8 255 240", "255 250 44 5 3 255 240",
                             "255 250 44 5 11 255 240", "255 250 44 5 8 255 240",  // CTS, DSR of the application
                         }));
  // ser2net's modem state (all off) reached the port's lines; its WONT 44 was not answered.
  EXPECT_EQ(port.log, (Lines{"rts off", "dtr off", "dcd off", "ring off"}));
  EXPECT_TRUE(client.ComPortEnabled());

  // Answers are not answered, and change a virtual port not at all.
  client.Receive(Cat({Sb({101, 0, 0, 75, 0}), Sb({105, 3})}));
  EXPECT_TRUE(link.Take().empty());
  EXPECT_EQ(port.log.size(), 4u);

  // Changes the application makes go out as requests; our own pairs only to a peer of ours.
  client.OnBaudRateChanged(19200);
  client.OnModemStatus(0xB0);  // DCD on
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 1 0 0 75 0 255 240"}));
  client.Receive(Sb({100, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}));
  client.OnModemStatus(0xF0);  // RING on
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 5 23 255 240"}));
}

TEST_F(TelnetSessionFixture, ClientTakesUnaskedSettingsOnlyFromAServerOfOurs) {
  auto client = Enabled(ETelnetRole::kClient);
  // The server answers what the client sent when the option came on.
  client->Receive(Cat({Sb({110, 16}), Sb({111, 255, 255}), Sb({101, 0, 0, 37, 128}), Sb({104, 1}), Sb({103, 1}),
                       Sb({102, 8}), Sb({105, 1})}));
  port.log.clear();
  client->Receive(Cat({Sb({101, 0, 0, 75, 0}), Sb({105, 9})}));
  EXPECT_TRUE(link.Take().empty());
  EXPECT_TRUE(port.log.empty());

  client->Receive(Cat({Sb({100, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r', ' ', '6'}), Sb({101, 0, 0, 75, 0}),
                       Sb({105, 9})}));
  EXPECT_EQ(port.log, (Lines{"baud 19200", "dtr off"}));
  EXPECT_EQ(link.Take(), (Lines{"255 250 44 1 0 0 75 0 255 240", "255 250 44 5 9 255 240"}));
}

// What a client sends once the option is on, after its signature, its query and the two masks:
// a real port's settings never travel; a virtual port's only while paired and held open.
struct ClientOpening {
  const char* name;
  bool real, held, paired;
  Lines sent;
};
void PrintTo(const ClientOpening& c, std::ostream* os) { *os << c.name; }

Lines Join(const Lines& a, const Lines& b) {
  Lines out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

const Lines kVirtualSettings{"255 250 44 1 0 0 37 128 255 240", "255 250 44 4 1 255 240", "255 250 44 3 1 255 240",
                             "255 250 44 2 8 255 240", "255 250 44 5 1 255 240"};
const Lines kCtsDsrOn{"255 250 44 5 11 255 240", "255 250 44 5 8 255 240"};

const ClientOpening kClientOpenings[] = {
    {"real port, paired: lines only", true, true, true, kCtsDsrOn},
    {"real port, not paired: nothing", true, true, false, {}},
    {"virtual port nobody holds: lines only", false, false, true, kCtsDsrOn},
    {"held virtual port, not paired: nothing", false, true, false, {}},
    {"held virtual port, paired: settings, then lines", false, true, true, Join(kVirtualSettings, kCtsDsrOn)},
};

class TelnetClientOpenings : public TelnetSessionFixture, public ::testing::WithParamInterface<ClientOpening> {};

TEST_P(TelnetClientOpenings, SendOnlyWhatThePortMayTell) {
  const ClientOpening& c = GetParam();
  port.real = c.real;
  port.held = c.held;
  port.modem = 0x30;
  CTelnetFlags flags;
  flags.paired = c.paired;
  // Twice, as on a reconnect: the second connection sends no more than the first.
  for (int connection = 0; connection < 2; ++connection) {
    CTelnetSession client(ETelnetRole::kClient, port, link);
    client.SetFlags(flags);
    ASSERT_TRUE(client.Start());
    link.Take();
    client.Receive(Bytes{255, 253, 44});
    Lines sent = link.Take();
    ASSERT_GE(sent.size(), 4u) << c.name;
    EXPECT_EQ(sent[3], "255 250 44 11 255 255 255 240");
    EXPECT_EQ(Lines(sent.begin() + 4, sent.end()), c.sent) << c.name;
    // A standard server's answers, or the same unasked: never answered, the port not set.
    client.Receive(Cat({Sb({101, 0, 0, 75, 0}), Sb({105, 11})}));
    EXPECT_TRUE(link.Take().empty());
    EXPECT_TRUE(port.log.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetClientOpenings, ::testing::ValuesIn(kClientOpenings));

// Pairing turned on while a peer is connected: the lines and settings it has not heard go at once.
struct PairingOn {
  const char* name;
  ETelnetRole role;
  bool real, ours;
  Lines sent;
};
void PrintTo(const PairingOn& c, std::ostream* os) { *os << c.name; }

const PairingOn kPairingsOn[] = {
    {"client of a virtual port", ETelnetRole::kClient, false, false, Join(kCtsDsrOn, kVirtualSettings)},
    {"client of a real port: lines only", ETelnetRole::kClient, true, false, kCtsDsrOn},
    {"server of a virtual port, client of ours",
     ETelnetRole::kServer,
     false,
     true,
     {"255 250 44 107 48 255 240", "255 250 44 101 0 0 37 128 255 240", "255 250 44 104 1 255 240",
      "255 250 44 103 1 255 240", "255 250 44 102 8 255 240", "255 250 44 105 1 255 240"}},
    {"server of a virtual port, standard client: lines only", ETelnetRole::kServer, false, false,
     {"255 250 44 107 48 255 240"}},
};

class TelnetPairingsOn : public TelnetSessionFixture, public ::testing::WithParamInterface<PairingOn> {};

TEST_P(TelnetPairingsOn, SendTheLinesAndSettingsAtOnce) {
  const PairingOn& c = GetParam();
  port.real = c.real;
  port.modem = 0x30;
  CTelnetFlags flags;
  flags.paired = false;
  auto session = Enabled(c.role, flags);
  if (c.ours) {
    session->Receive(c.role == ETelnetRole::kClient ? Sb({100, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'})
                                                    : Sb({0, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}));
  }
  EXPECT_TRUE(link.Take().empty());  // nothing while not paired
  session->SetFlags(flags);
  EXPECT_TRUE(link.Take().empty());
  flags.paired = true;
  session->SetFlags(flags);
  EXPECT_EQ(link.Take(), c.sent);
  session->SetFlags(flags);  // already paired: nothing again
  EXPECT_TRUE(link.Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetPairingsOn, ::testing::ValuesIn(kPairingsOn));

TEST_F(TelnetSessionFixture, PairingTurnedOnBeforeAPeerIsOnlyStored) {
  CTelnetSession client(ETelnetRole::kClient, port, link);
  client.SetFlags(CTelnetFlags{.paired = false});
  client.SetFlags(CTelnetFlags{});
  EXPECT_TRUE(link.messages.empty());
  EXPECT_TRUE(client.Flags().paired);
}

// Dynamic control changed on a real port while a peer of ours is connected: the option goes off
// and on again, so the peer tells its settings anew, and they meet the new flag.
struct DynamicChange {
  const char* name;
  ETelnetRole role;
  Bytes signature;        // the peer's, in its range
  Lines off, on;          // what this side sends
  Bytes agreed, enabled;  // the peer's answers
  Bytes request;          // a settings request of the peer afterwards
};
void PrintTo(const DynamicChange& c, std::ostream* os) { *os << c.name; }

const DynamicChange kDynamicChanges[] = {
    {"client", ETelnetRole::kClient, Sb({100, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}), {"255 252 44"},
     {"255 251 44"}, {255, 254, 44}, {255, 253, 44}, Sb({101, 0, 0, 75, 0})},
    {"server", ETelnetRole::kServer, Sb({0, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}), {"255 254 44"},
     {"255 253 44"}, {255, 252, 44}, {255, 251, 44}, Sb({1, 0, 0, 75, 0})},
};

class TelnetDynamicChanges : public TelnetSessionFixture, public ::testing::WithParamInterface<DynamicChange> {};

TEST_P(TelnetDynamicChanges, RenegotiateWithAPeerOfOurs) {
  const DynamicChange& c = GetParam();
  CTelnetFlags flags;
  flags.dynamic = false;
  auto session = Enabled(c.role, flags);
  session->Receive(c.signature);
  session->Receive(c.request);
  EXPECT_TRUE(port.log.empty());  // dynamic control off
  link.Take();

  flags.dynamic = true;
  session->SetFlags(flags);
  EXPECT_EQ(link.Take(), c.off);
  EXPECT_FALSE(session->ComPortEnabled());
  session->Receive(c.agreed);
  EXPECT_EQ(link.Take(), c.on);
  session->Receive(c.enabled);
  EXPECT_TRUE(session->ComPortEnabled());
  EXPECT_TRUE(session->PeerIsOurs());
  link.Take();
  session->Receive(c.request);
  EXPECT_EQ(port.log, Lines{"baud 19200"});
}

TEST_P(TelnetDynamicChanges, LeaveAStandardPeerOrAVirtualPortAlone) {
  const DynamicChange& c = GetParam();
  for (const bool ours : {false, true}) {
    port.real = !ours;  // a peer of ours, but a virtual port
    CTelnetFlags flags;
    flags.dynamic = false;
    auto session = Enabled(c.role, flags);
    if (ours) session->Receive(c.signature);
    link.Take();
    flags.dynamic = true;
    session->SetFlags(flags);
    EXPECT_TRUE(link.Take().empty()) << (ours ? "virtual port" : "standard peer");
    EXPECT_TRUE(session->ComPortEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetDynamicChanges, ::testing::ValuesIn(kDynamicChanges));

TEST_F(TelnetSessionFixture, ClientMapsTheServersNotificationsOntoItsPort) {
  auto client = Enabled(ETelnetRole::kClient);
  client->Receive(Cat({Sb({107, 0xF0}), Sb({107, 0x31}), Sb({106, 0x10}), Sb({106, 0x01})}));
  EXPECT_EQ(port.log, (Lines{"rts on", "dtr on", "dcd on", "ring on", "dcd off", "ring off", "break on", "break off"}));
}

TEST_F(TelnetSessionFixture, BreakBeforeTheOptionIsOnIsSentAfterwards) {
  CTelnetSession client(ETelnetRole::kClient, port, link);
  client.OnBreak();
  ASSERT_TRUE(client.Start());
  client.Receive(Bytes{255, 253, 44});
  const Lines sent = link.Take();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], "255 250 44 5 5 255 240");
  EXPECT_EQ(sent.back(), "255 250 44 5 6 255 240");  // a real port's break is over at once
}

TEST_F(TelnetSessionFixture, ServerOfAVirtualPortTellsAClientOfOursItsSettings) {
  port.real = false;
  port.baud = 38400;
  auto server = Enabled(ETelnetRole::kServer);
  server->OnBaudRateChanged(4800);  // a standard client gets no requests
  EXPECT_TRUE(link.Take().empty());
  server->Receive(Sb({0, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}));
  const Lines sent = link.Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.front(), "255 250 44 101 0 0 150 0 255 240");
  // The client's answer is taken as one: not answered back.
  server->Receive(Sb({1, 0, 0, 150, 0}));
  EXPECT_TRUE(link.Take().empty());
}

TEST_F(TelnetSessionFixture, DataIsSentWholeWithEvery255DoubledAndReceivedSingle) {
  auto server = Enabled(ETelnetRole::kServer);
  ASSERT_TRUE(server->SendData(Bytes{255, 255, 1, 255}));
  EXPECT_EQ(link.Take(), Lines{"255 255 255 255 1 255 255"});
  server->Receive(Bytes{255, 255, 255, 255, 2, 255, 250, 24, 'x', 255, 240, 255, 251});
  server->Receive(Bytes{1, 3});  // WILL 1 split across blocks: refused, never data
  EXPECT_EQ(Show(port.data), "255 255 2 3");
  EXPECT_EQ(link.Take(), Lines{"255 254 1"});
}

TEST_F(TelnetSessionFixture, AFailedWriteEndsTheSequence) {
  CTelnetSession client(ETelnetRole::kClient, port, link);
  link.failAfter = 2;
  EXPECT_FALSE(client.Start());
  EXPECT_EQ(link.messages.size(), 2u);
  EXPECT_FALSE(client.SendData(Bytes{1}));
}

TEST_F(TelnetSessionFixture, APeerIsAskedToHoldItsDataOnceAndToGoOnOnce) {
  struct Case {
    ETelnetRole role;
    Lines suspend, resume;
  };
  const Case cases[] = {
      {ETelnetRole::kServer, {"255 250 44 108 255 240"}, {"255 250 44 109 255 240"}},
      {ETelnetRole::kClient, {"255 250 44 8 255 240"}, {"255 250 44 9 255 240"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role == ETelnetRole::kServer ? "server" : "client");
    CTelnetSession before(c.role, port, link);
    ASSERT_TRUE(before.Start());
    link.Take();
    before.SuspendPeer();  // the option is not on: the peer would not understand
    before.ResumePeer();
    EXPECT_TRUE(link.Take().empty());

    auto session = Enabled(c.role);
    session->ResumePeer();  // never asked to hold: nothing to undo
    EXPECT_TRUE(link.Take().empty());
    session->SuspendPeer();
    session->SuspendPeer();
    EXPECT_EQ(link.Take(), c.suspend);
    session->ResumePeer();
    session->ResumePeer();
    EXPECT_EQ(link.Take(), c.resume);
    session->SuspendPeer();
    EXPECT_EQ(link.Take(), c.suspend);
    session->Reset();  // a new peer was never asked to hold
    session->ResumePeer();
    EXPECT_TRUE(link.Take().empty());
  }
}

// The reader holds the session while the port takes its bytes; the port's data for the peer must
// not wait for it (the two directions would otherwise hold each other up).
TEST_F(TelnetSessionFixture, PortDataGoesOutWhileTheReaderIsInsideThePort) {
  class SlowPort : public FakeTelnetPort {
   public:
    std::promise<void> inside;
    std::shared_future<void> leave;
    void WriteData(std::span<const uint8_t> d) override {
      inside.set_value();
      leave.wait();
      FakeTelnetPort::WriteData(d);
    }
  } slowPort;
  std::promise<void> release;
  slowPort.leave = release.get_future().share();
  CTelnetSession server(ETelnetRole::kServer, slowPort, link);
  ASSERT_TRUE(server.Start());
  link.Take();
  std::thread reader([&] { server.Receive(Bytes{'i', 'n'}); });
  slowPort.inside.get_future().wait();
  auto sent = std::async(std::launch::async, [&] { return server.SendData(Bytes{'o', 'u', 't'}); });
  const bool went = sent.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  release.set_value();
  reader.join();
  EXPECT_TRUE(went);
  EXPECT_TRUE(sent.get());
  EXPECT_EQ(link.Take(), Lines{"111 117 116"});
  EXPECT_EQ(Show(slowPort.data), "105 110");
}

TEST_F(TelnetSessionFixture, LossForgetsThePeer) {
  auto client = Enabled(ETelnetRole::kClient);
  client->Receive(Sb({100, 'P', 'o', 'n', 't', 'i', 'v', 'a', 'r'}));
  client->Receive(Bytes{255, 250, 44, 101});  // a message cut by the loss
  client->Reset();
  EXPECT_FALSE(client->ComPortEnabled());
  EXPECT_FALSE(client->PeerIsOurs());
  client->Receive(Bytes{0, 0, 75, 0, 255, 240, 'a'});
  EXPECT_EQ(Show(port.data), "0 0 75 0 97");
  EXPECT_TRUE(port.log.empty());
}

// A virtual port's next application: a paired client that served one that left with XON/XOFF on
// asks the server to drop what it still holds of it (PURGE-DATA, transmit buffer), once, ahead of
// the new application's first flow setting when that lets the held bytes go; never otherwise, so
// that bytes still moving to the device are not thrown away at every open.
struct NextApplication {
  const char* name;
  ETelnetRole role;
  bool paired;
  bool closedFirst;  // the session saw the previous application leave
  bool lastHeld;     // that application had XON/XOFF on its output
  bool newPeer;      // the peer changed between the close and the open
  bool nextXonXoff;  // the new application's first flow setting
  Lines sent;
};
void PrintTo(const NextApplication& c, std::ostream* os) { *os << c.name; }

const char* const kPurge = "255 250 44 12 2 255 240";
const char* const kFlowNone = "255 250 44 5 1 255 240";
const char* const kFlowXonXoff = "255 250 44 5 2 255 240";

const NextApplication kNextApplications[] = {
    {"held, then let go", ETelnetRole::kClient, true, true, true, false, false, {kPurge, kFlowNone}},
    {"held, still held", ETelnetRole::kClient, true, true, true, false, true, {kFlowXonXoff}},
    {"nothing held", ETelnetRole::kClient, true, true, false, false, false, {kFlowNone}},
    {"first application", ETelnetRole::kClient, true, false, true, false, false, {kFlowNone}},
    {"not paired", ETelnetRole::kClient, false, true, true, false, false, {}},
    {"another peer since the close", ETelnetRole::kClient, true, true, true, true, false, {kFlowNone}},
    {"server", ETelnetRole::kServer, true, true, true, false, false, {}},
};

class TelnetNextApplication : public TelnetSessionFixture,
                              public ::testing::WithParamInterface<NextApplication> {};

TEST_P(TelnetNextApplication, PurgesWhatTheServerHoldsOfTheOneThatLeftOnlyWhenItsFlowLetsGo) {
  const NextApplication& c = GetParam();
  port.real = false;
  CTelnetFlags flags;
  flags.paired = c.paired;
  auto session = Enabled(c.role, flags);
  port.hf.flowReplace = c.lastHeld ? 0x01 : 0x40;
  if (c.closedFirst) session->OnApplicationClosed();
  if (c.newPeer) {
    session->Reset();
    ASSERT_TRUE(session->Start());
    session->Receive(Bytes{255, 253, 44, 255, 251, 44});
    link.Take();
  }
  session->OnApplicationOpened();
  EXPECT_TRUE(link.Take().empty());  // nothing at the open itself
  CTelnetHandFlow next;
  next.flowReplace = c.nextXonXoff ? 0x01 : 0x40;
  port.hf = next;
  session->OnHandFlowChanged(next);
  EXPECT_EQ(link.Take(), c.sent);
  // Once per application that left.
  next.flowReplace = 0x40;
  port.hf = next;
  session->OnHandFlowChanged(next);
  for (const std::string& line : link.Take()) EXPECT_NE(line, kPurge);
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetNextApplication, ::testing::ValuesIn(kNextApplications));

}  // namespace
