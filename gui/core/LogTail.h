// LogTail: the lines of the service's current run, read from the end of its log file, and the
// service line form the activity log shows (without the line counter).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace Gui::LogTail {

// The run of '-' that marks a banner line of the service's log.
inline constexpr size_t kBannerRun = 24;
// The most of the file's end that is read (a log that is never cleared can grow without bound).
inline constexpr size_t kDefaultMaxBytes = 4u << 20;

// Where the current run starts in `text`: just after the line feed that ends the last line
// holding kBannerRun '-' in a row. Without such a line: 0 when `wholeFile` (text is the file from
// its first byte), else just after the first line feed (the cut first line is not loaded).
size_t RunStart(std::string_view text, bool wholeFile);

// The complete lines of `text`: split at each line feed (CR LF and LF alike), carriage returns
// and line feeds trimmed at both ends, empty lines skipped. Text after the last line feed is a
// line still being written and is not returned.
std::vector<std::string> SplitLines(std::string_view text);

// A service line "<date> <time>  [<counter>] <text>" without its counter: "<date> <time>   <text>"
// ("  [" and the next "]" taken out, two blanks put in). Other lines come back unchanged. Bytes
// that are not UTF-8 become U+FFFD, so every line can travel to the panel.
std::string StripCounter(std::string_view line);

struct Loaded {
  Platform::Result result;         // failure: the file could not be read (nothing loaded)
  std::vector<std::string> lines;  // StripCounter applied
};
// The lines of the service's current run in the log file at `path` (RunStart over the file's
// last maxBytes, then SplitLines). An empty file loads nothing and is no failure. Any thread.
Loaded LoadTail(const std::string& path, size_t maxBytes = kDefaultMaxBytes);

}  // namespace Gui::LogTail
