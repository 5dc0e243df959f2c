// The check of the installed Chromium's version.
#include "gui/core/ChromiumCheck.h"

#include <chrono>
#include <regex>

#include "platform/RunProgram.h"
#include "platform/WholeNumber.h"

namespace Gui {

std::optional<int> ChromiumMajorVersion(const std::string& output) {
  // The pattern matches at the start of the output or of a line, allows leading spaces and an
  // optional "Google ", and captures the digits before the first dot: "Chromium 156.0.8078.149"
  // yields 156.
  static const std::regex version(R"((?:^|\n)\s*(?:Google )?Chromium (\d{1,6})\.\d)");
  std::smatch m;
  if (!std::regex_search(output, m, version)) return std::nullopt;
  return Platform::WholeNumber<int>(m[1].str());
}

bool ChromiumVersionOk(const std::string& output) {
  const auto major = ChromiumMajorVersion(output);
  // Output without a readable version passes.
  return !major || *major >= kMinChromiumMajor;
}

bool CheckChromium(const std::string& browser) {
  const auto run = Platform::RunProgram({browser, "--version"}, std::chrono::seconds(20));
  // A browser that cannot be run also passes.
  if (!run.result.ok()) return true;
  return ChromiumVersionOk(run.output);
}

}  // namespace Gui
