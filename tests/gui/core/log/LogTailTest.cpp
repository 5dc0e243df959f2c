// The tail loader over real files: the current run's lines, the line forms, the counter stripping,
// and the service's own log file format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Log.h"
#include "gui/core/LogTail.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

using Lines = std::vector<std::string>;
// A line whose message is exactly 36 dashes is a banner that starts a run.
const std::string kDashes(36, '-');

// maxBytes limits how much of the end of the file the loader reads.
struct TailCase {
  const char* what;
  std::string file;
  Lines expected;
  size_t maxBytes = Gui::LogTail::kDefaultMaxBytes;
};

// LoadTail keeps only the lines after the last banner and drops the "[n]" counter while keeping
// the spaces around it. Empty lines are skipped, and so is an unterminated last line. For example,
// "1/1/2024 10:00:03  [7] new run" becomes "1/1/2024 10:00:03   new run".
TEST(LogTail, LoadsTheLinesOfTheCurrentRun) {
  const std::vector<TailCase> cases = {
      {"CR LF, lines after the last banner only",
       "1/1/2024 10:00:00  [0] " + kDashes + "\r\n1/1/2024 10:00:00  [1] start\r\n1/1/2024 10:00:00  [2] " +
           kDashes + "\r\n1/1/2024 10:00:01  [3] old run\r\n1/1/2024 10:00:02  [4] " + kDashes +
           "\r\n1/1/2024 10:00:02  [5] start\r\n1/1/2024 10:00:02  [6] " + kDashes +
           "\r\n1/1/2024 10:00:03  [7] new run\r\n1/1/2024 10:00:04  [8] second\r\n",
       {"1/1/2024 10:00:03   new run", "1/1/2024 10:00:04   second"}},
      {"LF only", "a  [1] " + kDashes + "\nb  [2] one\nc  [3] two\n", {"b   one", "c   two"}},
      {"no banner (a cleared file): read from the very first line", "d  [9] first\r\ne  [10] second\r\n",
       {"d   first", "e   second"}},
      {"a last line without line end is still being written", "x  [1] " + kDashes + "\r\ny  [2] done\r\nz  [3] hal",
       {"y   done"}},
      {"empty lines and stray carriage returns", "\r\n\r\nq  [1] a\r\r\n\r\n", {"q   a"}},
      {"23 dashes are no banner", std::string(23, '-') + "\r\nk  [1] kept\r\n", {std::string(23, '-'), "k   kept"}},
      {"a banner as the last line loads nothing", "p  [1] before\r\n" + kDashes + "\r\n", {}},
      {"empty file", "", {}},
      {"a window into a long file without banner drops the cut first line", "0123456789 cut\r\nw  [1] whole\r\n",
       {"w   whole"}, 20},
  };
  TempFolder temp;
  // Every case rewrites the same file, so each load sees only that case's text.
  for (const TailCase& c : cases) {
    const std::string path = TestPeers::WriteFile(temp / "log.txt", c.file);
    // In the case with a 20-byte window, reading starts partway through the first line. With no
    // banner, that partial line is dropped and only whole lines are kept.
    const Gui::LogTail::Loaded loaded = Gui::LogTail::LoadTail(path, c.maxBytes);
    EXPECT_TRUE(loaded.result.ok()) << c.what;
    EXPECT_EQ(loaded.lines, c.expected) << c.what;
  }
  // A missing file gives a failed result, not an empty success.
  EXPECT_FALSE(Gui::LogTail::LoadTail(temp / "missing.txt").result.ok());
}

// StripCounter removes only the first "[digits]" and leaves the spaces on both sides. An unclosed
// bracket leaves the line untouched. An invalid byte becomes the UTF-8 replacement character.
TEST(LogTail, StripsTheCounterOfServiceLines) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"01/02/2024 10:11:12  [42] Connection created", "01/02/2024 10:11:12   Connection created"},
      {"no counter here", "no counter here"},
      {"an open  [bracket never closed", "an open  [bracket never closed"},
      {"two  [1] counters  [2] only the first", "two   counters  [2] only the first"},
      {"d t  [7]", "d t  "},
      {std::string("bad \xff byte  [1] x"), "bad \xEF\xBF\xBD byte   x"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(Gui::LogTail::StripCounter(line), expected) << line;
}

// The service's own writer and banners, read back: the run after the last banner.
TEST(LogTail, ReadsTheServiceLogFormat) {
  TempFolder temp;
  const std::string path = temp / "service.log";
  {
    CLog log(CLog::Config{path, 1});
    log.Write(kLogEvents, kDashes);
    log.Write(kLogEvents, "          start service             ");
    log.Write(kLogEvents, kDashes);
    log.Write(kLogEvents, "first run");
    log.Write(kLogEvents, kDashes);
    log.Write(kLogEvents, "          start service             ");
    log.Write(kLogEvents, kDashes);
    log.Write(kLogEvents, "Connection \"srv\" created");
    // The expected two lines show that this category is not written under this log configuration.
    log.Write(kLogCom, "masked out, but counted");
    log.Write(kLogEvents, "\xC3\x9C" "nicode \xE2\x82\xAC");
  }
  const Gui::LogTail::Loaded loaded = Gui::LogTail::LoadTail(path);
  ASSERT_EQ(loaded.lines.size(), 2u) << TestPeers::ReadFile(path);
  EXPECT_NE(loaded.lines[0].find("   Connection \"srv\" created"), std::string::npos) << loaded.lines[0];
  // No '[' left in the line shows that the counter was stripped from the service's own output.
  EXPECT_EQ(loaded.lines[0].find('['), std::string::npos);
  EXPECT_NE(loaded.lines[1].find("   \xC3\x9C" "nicode \xE2\x82\xAC"), std::string::npos);
}

}  // namespace
}  // namespace PvxTest
