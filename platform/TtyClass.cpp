// Reads the kernel's list of tty devices.
#include "platform/TtyClass.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/WholeNumber.h"

namespace Platform {
namespace {

namespace fs = std::filesystem;

// Reads at most 64 bytes, so a longer file is cut there. A file that cannot be opened gives
// nullopt. Trailing newlines and spaces are trimmed before parsing, so "4\n" is parsed as "4";
// what WholeNumber makes of the rest is the result.
std::optional<long> ReadType(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  char buffer[64];
  in.read(buffer, sizeof buffer);
  const auto size = static_cast<size_t>(in.gcount());
  std::string_view text(buffer, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return Platform::WholeNumber<long>(text);
}

}  // namespace

std::vector<STtyEntry> ReadTtyClass(const std::string& root) {
  std::vector<STtyEntry> entries;
  std::error_code error;
  fs::directory_iterator it(root, error);
  if (error) return entries;
  // One error_code serves the listing and each entry's lookups. increment(error) overwrites it, so
  // only a failed step of the listing ends the loop, and the entries gathered so far are kept.
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::directory_entry& item = *it;
    STtyEntry entry;
    entry.name = item.path().filename().string();
    const fs::path device = item.path() / "device";
    // symlink_status does not follow the link, so the entry has a device whenever the "device"
    // link itself exists, even if its target does not.
    entry.hasDevice = fs::exists(fs::symlink_status(device, error)) && !error;
    if (entry.hasDevice) {
      // The driver is the link's last part, read only when a device link exists. A failed read
      // leaves driver empty.
      const fs::path driver = fs::read_symlink(device / "driver", error);
      if (!error) entry.driver = driver.filename().string();
    }
    entry.type = ReadType(item.path() / "type");
    entries.push_back(std::move(entry));
  }
  // Directory order is unspecified, so the list is sorted by name to give callers a stable order.
  std::sort(entries.begin(), entries.end(),
            [](const STtyEntry& a, const STtyEntry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace Platform
