// The port's owner-bound stream alone: received bytes and the settings changes among them.
#include "engine/port/ReadStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Plays the port and its owner around a stream, one step at a time, and writes down what
// happened:
//   w:BYTES   bytes read from the device
//   c         a settings change the device found after them
//   r:N       the owner reads up to N bytes: logs them and "|" (nothing when it got none)
//   t         the wait thread looks for a change to tell: {C} told, {-} none due
//   o         logs {o=N}, the bytes offered to the owner
//   d:N       the far end's session turned with N older bytes waiting: logs {d:BYTES,CHANGES}
//   x         a close;  z  an open
std::string Play(const std::vector<std::string>& steps) {
  CReadStream stream;
  std::string log;
  for (const std::string& step : steps) {
    const std::string arg = step.size() > 2 ? step.substr(2) : "";
    switch (step[0]) {
      case 'w':
        stream.Add(reinterpret_cast<const uint8_t*>(arg.data()), arg.size());
        break;
      case 'c': stream.AddChange(); break;
      case 'r': {
        std::vector<uint8_t> buffer(std::stoul(arg));
        const size_t n = stream.Read(buffer.data(), buffer.size());
        if (n > 0) log += std::string(buffer.begin(), buffer.begin() + static_cast<long>(n)) + "|";
        break;
      }
      case 't': log += stream.TakeDueChange() ? "{C}" : "{-}"; break;
      case 'o': log += "{o=" + std::to_string(stream.Offerable()) + "}"; break;
      case 'd': {
        const CReadStream::Dropped d = stream.Drop(std::stoul(arg));
        log += "{d:" + std::to_string(d.bytes) + "," + std::to_string(d.changes) + "}";
        break;
      }
      case 'x': stream.CloseChanges(); break;
      case 'z': stream.Clear(); break;
      default: ADD_FAILURE() << "unknown step " << step;
    }
  }
  return log;
}

// Each transition, and what it does to the bytes and changes around it.
TEST(ReadStream, EachTransitionActsOnTheItemsAroundIt) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    const char* log;
  };
  const Case cases[] = {
      {"bytes, change, bytes", {"w:ab", "c", "w:cd", "o", "r:10", "t", "o", "r:10"},
       "{o=2}ab|{C}{o=2}cd|"},
      {"a change waits for every byte before it", {"w:ab", "c", "t", "r:1", "t", "r:1", "t"},
       "{-}a|{-}b|{C}"},
      {"a change before any byte", {"c", "w:ab", "o", "r:5", "t", "r:5"}, "{o=0}{C}ab|"},
      {"two changes in one place", {"w:a", "c", "c", "w:b", "r:5", "t", "t", "t", "r:5"},
       "a|{C}{C}{-}b|"},
      {"a session turn drops the older bytes and the changes among them",
       {"w:ab", "c", "w:cd", "d:4", "w:ef", "t", "r:10"}, "{d:4,1}{-}ef|"},
      {"a change right behind the dropped bytes stays",
       {"w:ab", "c", "w:cd", "d:2", "t", "r:5"}, "{d:2,0}{C}cd|"},
      {"a drop of more than waits", {"w:ab", "c", "d:5", "t"}, "{d:2,0}{C}"},
      {"a close keeps the bytes and drops the changes", {"w:ab", "c", "w:cd", "x", "t", "r:10"},
       "{-}abcd|"},
      {"an open drops everything", {"w:ab", "c", "z", "t", "r:10", "o"}, "{-}{o=0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Play(c.steps), c.log);
  }
}

}  // namespace
