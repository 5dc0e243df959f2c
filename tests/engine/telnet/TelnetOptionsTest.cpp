/*
 * Runs the option negotiation table through CTelnetOptions, which knows only options 0 and 44,
 * checking the command it sends at each step and the final enabled state. Each case is a sequence
 * of our own wishes, passed to Request, and received commands, passed to Receive, each naming the
 * reply expected or none. A separate test checks that refusing one option leaves another enabled
 * and that Reset turns everything off.
 */
#include "engine/telnet/TelnetOptions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Side = CTelnetOptions::Side;

// One step: our wish ("want us 44" / "want him 44 off") or a received command ("got 251 44").
struct Step {
  bool wish;
  Side side;     // wish
  bool enable;   // wish
  uint8_t cmd;   // received
  uint8_t option;
  int expectSent;  // command sent for the step, -1 none
};
// Want leaves cmd at 0, and Got fills side and enable with values the test never reads for a
// received step.
Step Want(Side side, uint8_t option, bool enable, int sent) { return {true, side, enable, 0, option, sent}; }
Step Got(uint8_t cmd, uint8_t option, int sent) { return {false, Side::kUs, false, cmd, option, sent}; }

struct NegotiationCase {
  const char* name;
  std::vector<Step> steps;
  // Checked against the option of the last step only, since the test loop records only that
  // option.
  bool usEnabled;   // option of the last step, at the end
  bool himEnabled;
};
void PrintTo(const NegotiationCase& c, std::ostream* os) { *os << c.name; }

constexpr uint8_t WILL = 251, WONT = 252, DO = 253, DONT = 254;

const NegotiationCase kCases[] = {
    {"unknown option asked of us is refused", {Got(DO, 1, WONT)}, false, false},
    {"unknown option offered by the peer is refused", {Got(WILL, 3, DONT)}, false, false},
    {"a refusal of an unknown option is not answered", {Got(WONT, 3, -1), Got(DONT, 1, -1)}, false, false},
    {"our offer accepted: no reply", {Want(Side::kUs, 44, true, WILL), Got(DO, 44, -1)}, true, false},
    {"our offer refused: no reply, off", {Want(Side::kHim, 44, true, DO), Got(WONT, 44, -1)}, false, false},
    {"repeated acceptance is not answered again",
     {Want(Side::kUs, 44, true, WILL), Got(DO, 44, -1), Got(DO, 44, -1)}, true, false},
    {"unasked WILL of a known option is accepted once", {Got(WILL, 44, DO), Got(WILL, 44, -1)}, false, true},
    {"peer turns an option off: acknowledged once",
     {Got(DO, 0, WILL), Got(DONT, 0, WONT), Got(DONT, 0, -1)}, false, false},
    {"wish changed while waiting: queued until the answer",
     {Want(Side::kUs, 44, true, WILL), Want(Side::kUs, 44, false, -1), Got(DO, 44, WONT), Got(DONT, 44, -1)},
     false, false},
    {"queued wish withdrawn", {Want(Side::kUs, 44, true, WILL), Want(Side::kUs, 44, false, -1),
                               Want(Side::kUs, 44, true, -1), Got(DO, 44, -1)},
     true, false},
    {"we stop an option: the peer's DONT is the answer",
     {Got(DO, 44, WILL), Want(Side::kUs, 44, false, WONT), Got(DONT, 44, -1)}, false, false},
    {"both directions are separate", {Got(WILL, 0, DO), Got(DO, 0, WILL), Got(WONT, 0, DONT)}, true, false},
};

class TelnetOptionsTable : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(TelnetOptionsTable, FollowsTheQMethod) {
  const NegotiationCase& c = GetParam();
  // Options 0 and 44 are the known ones: options 1 and 3 in the cases are unknown, so asking for
  // them gets a refusal.
  CTelnetOptions options({0, 44});
  uint8_t last = 0;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    std::optional<uint8_t> sent;
    if (s.wish) {
      sent = options.Request(s.side, s.option, s.enable);
    } else {
      sent = options.Receive(s.cmd, s.option).reply;
    }
    // A step that sends nothing is nullopt here, shown as -1 to match expectSent.
    EXPECT_EQ(sent ? int{*sent} : -1, s.expectSent) << "step " << i;
    last = s.option;
  }
  EXPECT_EQ(options.Enabled(Side::kUs, last), c.usEnabled);
  EXPECT_EQ(options.Enabled(Side::kHim, last), c.himEnabled);
}

INSTANTIATE_TEST_SUITE_P(Telnet, TelnetOptionsTable, ::testing::ValuesIn(kCases));

TEST(TelnetOptions, ResetAndOtherOptionsUntouchedByARefusal) {
  CTelnetOptions options({0, 44});
  options.Receive(WILL, 0);
  options.Receive(WILL, 44);
  // The WONT for 44 gets a reply, the acknowledging DONT, while option 0, accepted earlier, has to
  // stay on.
  EXPECT_FALSE(options.Receive(WONT, 44).reply == std::nullopt);  // DONT acknowledges
  EXPECT_TRUE(options.Enabled(Side::kHim, 0));
  options.Reset();
  EXPECT_FALSE(options.Enabled(Side::kHim, 0));
}

}  // namespace
