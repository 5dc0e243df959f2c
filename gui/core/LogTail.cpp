// LogTail: finding the current run in the service's log file and shaping its lines.
#include "gui/core/LogTail.h"

#include "platform/FileTail.h"
#include "platform/Utf.h"

namespace Gui::LogTail {

// Scans from the end, counting '-' in a row; a '\n' does not reset the count, any other character
// does. lastLineFeed is the nearest line feed after the dash. Example: "a\n" + 24 dashes + "\nb\n"
// returns 27, the start of "b". A banner with no line feed after it returns text.size(), and
// nothing is loaded.
size_t RunStart(std::string_view text, bool wholeFile) {
  size_t run = 0;
  size_t lastLineFeed = std::string_view::npos;
  for (size_t i = text.size(); i-- > 0;) {
    const char c = text[i];
    if (c == '-') {
      if (++run == kBannerRun)
        return lastLineFeed == std::string_view::npos ? text.size() : lastLineFeed + 1;
    } else if (c == '\n') {
      lastLineFeed = i;  // a line feed leaves the run as it is
    } else {
      run = 0;
    }
  }
  // Without a banner, lastLineFeed now holds the first line feed of the text, so a tail that began
  // mid-line skips its cut first line.
  if (wholeFile) return 0;
  return lastLineFeed == std::string_view::npos ? text.size() : lastLineFeed + 1;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  // Text after the last '\n' is never taken, because only found line feeds end a line.
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', begin)) {
    std::string_view line = text.substr(begin, end - begin);
    begin = end + 1;
    while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string StripCounter(std::string_view line) {
  std::string text;
  // Example: "D T  [7] msg" keeps "D T", adds two blanks and then " msg", giving "D T   msg". A "
  // [" with no later "]" leaves the line as it is.
  const size_t open = line.find("  [");
  const size_t close = open == std::string_view::npos ? open : line.find(']', open + 3);
  if (close == std::string_view::npos) {
    text.assign(line);
  } else {
    text.assign(line.substr(0, open));
    text += "  ";
    text += line.substr(close + 1);
  }
  // A round trip through UTF-16 runs only for text that fails strict decoding.
  if (!Platform::DecodeUtf8Strict(text)) text = Platform::Utf16ToUtf8(Platform::Utf8ToUtf16(text));
  return text;
}

Loaded LoadTail(const std::string& path, size_t maxBytes) {
  Loaded loaded;
  const Platform::FileTailRead read = Platform::ReadFileTail(path, maxBytes);
  loaded.result = read.result;
  if (!read.result.ok()) return loaded;
  const std::string_view text(read.bytes);
  // fromStart tells RunStart whether the bytes begin at the file's first byte.
  for (const std::string& line : SplitLines(text.substr(RunStart(text, read.fromStart)))) {
    loaded.lines.push_back(StripCounter(line));
  }
  return loaded;
}

}  // namespace Gui::LogTail
