// The IP list file: what a list reads as, the exact bytes written, and the name saved to.
#include <gtest/gtest.h>

#include "gui/pages/IpListFile.h"

namespace Gui {
namespace {

using Hosts = std::vector<::CHostEntry>;

// Each input is split into lines at CR, LF or both. Blank lines and lines without a colon are
// dropped. The rest split at the last colon, so "fe80::1:7" gives host "fe80::1" and port 7, and
// brackets around the host are removed.
TEST(IpListFileTest, Parse) {
  // The NUL case is built with an explicit length of 14 so the NUL stays in the text; reading
  // stops there and "c:3" is lost. Ports read as a leading integer: " 12x" gives 12, "" gives 0,
  // and 99999999999 is held at INT32_MAX.
  const std::pair<std::string, Hosts> cases[] = {
      {"10.0.0.1:5001\r\n\r\nhostonly\r\nfe80::1:7\r\n", {{"10.0.0.1", 5001}, {"fe80::1", 7}}},
      {"[fe80::1]:7\n[::1]:8", {{"fe80::1", 7}, {"::1", 8}}},
      {"a:1\rb:2\r\rc:3", {{"a", 1}, {"b", 2}, {"c", 3}}},
      {std::string("a:1\r\nb:2\0c:3\r\n", 14), {{"a", 1}, {"b", 2}}},
      {"a: 12x\nb:-3\nc:\n:9\n", {{"a", 12}, {"b", -3}, {"c", 0}, {"", 9}}},
      {"a:99999999999\n", {{"a", INT32_MAX}}},
      {"", {}},
      {"\r\n\n\r", {}},
  };
  // Streaming the text names the failing input.
  for (const auto& [text, hosts] : cases)
    EXPECT_EQ(hosts, IpListFile::Parse(text)) << text;
}

TEST(IpListFileTest, FormatsRowsAsTypedAndReadsThemBack) {
  // Rows are written as typed, each ending in CRLF; an empty port still keeps its colon.
  EXPECT_EQ("10.0.0.1:5001\r\n10.0.0.2:\r\n", IpListFile::Format({{"10.0.0.1", "5001"}, {"10.0.0.2", ""}}));
  EXPECT_EQ("", IpListFile::Format({}));
  // A bare IPv6 host gains brackets and a bracketed one is not wrapped again. CR and LF are
  // stripped from both fields, so "a\r\nb" with "1\n2" becomes "ab:12".
  const std::vector<IpListFile::Row> rows = {{"fe80::1", "7"}, {"[::1]", "8"}, {"a\r\nb", "1\n2"}, {"", "x"}};
  const std::string bytes = IpListFile::Format(rows);
  EXPECT_EQ("[fe80::1]:7\r\n[::1]:8\r\nab:12\r\n:x\r\n", bytes);
  // Reading back removes the brackets, and the port "x" reads as 0.
  EXPECT_EQ((Hosts{{"fe80::1", 7}, {"::1", 8}, {"ab", 12}, {"", 0}}), IpListFile::Parse(bytes));
}

TEST(IpListFileTest, SavePathAddsTheExtensionOnlyWhenThereIsNone) {
  // Only a dot in the last path part counts as an extension: "a.b/hosts" still gains ".list". A
  // leading dot does not count, so ".hidden" gains it too, and any existing extension such as
  // ".txt" is kept.
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/hosts", "/tmp/hosts.list"},  {"/tmp/hosts.list", "/tmp/hosts.list"},
      {"/tmp/hosts.txt", "/tmp/hosts.txt"}, {"/tmp/a.b/hosts", "/tmp/a.b/hosts.list"},
      {"/tmp/.hidden", "/tmp/.hidden.list"}, {"/tmp/my.*.list", "/tmp/my.*.list"}};
  for (const auto& [chosen, saved] : cases)
    EXPECT_EQ(saved, IpListFile::SavePath(chosen)) << chosen;
}

}  // namespace
}  // namespace Gui
