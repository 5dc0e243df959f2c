// Which ttys count as real serial ports: a fake sysfs tree, this machine, and the manager's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gui/core/ComPortNames.h"
#include "gui/core/ConnManager.h"
#include "gui/core/Randomizer.h"
#include "platform/TtyClass.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"

namespace PvxTest {
namespace {

namespace fs = std::filesystem;

// A /sys/class/tty look-alike: entries are symlinks into devices/virtual or devices/<dev>, a device
// links its driver, and some entries carry a "type" file.
struct FakeSysfs {
  TempFolder temp;
  fs::path root = fs::path(temp.path()) / "class" / "tty";

  FakeSysfs() { fs::create_directories(root); }
  // driver "": a device without a driver link; device false: a virtual tty.
  void Add(const std::string& name, bool device, const std::string& driver, std::optional<std::string> type) {
    const fs::path dir = fs::path(temp.path()) / "devices" / (device ? "bus" : "virtual") / name;
    fs::create_directories(dir);
    if (device) {
      const fs::path dev = fs::path(temp.path()) / "devices" / ("dev-" + name);
      fs::create_directories(dev);
      if (!driver.empty()) {
        fs::create_directories(fs::path(temp.path()) / "drivers" / driver);
        fs::create_directory_symlink(fs::path(temp.path()) / "drivers" / driver, dev / "driver");
      }
      fs::create_directory_symlink(dev, dir / "device");
    }
    if (type) std::ofstream(dir / "type") << *type << "\n";
    fs::create_directory_symlink(dir, root / name);
  }
};

TEST(ComPortScanTest, RealPortsAreDevicesWithADriverOrAUartType) {
  FakeSysfs sys;
  sys.Add("ttyS0", true, "serial8250", "0");    // a placeholder without a UART
  sys.Add("ttyS1", true, "serial8250", "4");    // a placeholder port that found a 16550A
  sys.Add("ttyS2", true, "serial", "0");        // a port of its own driver (PNP, PCI)
  sys.Add("ttyUSB0", true, "ftdi_sio", std::nullopt);
  sys.Add("ttyACM0", true, "cdc_acm", "garbage");
  sys.Add("ttyX9", true, "", std::nullopt);     // a device no driver has taken
  sys.Add("tty0", false, "", std::nullopt);     // a virtual console
  sys.Add("ptmx", false, "", std::nullopt);
  sys.Add("odd name", true, "ftdi_sio", std::nullopt);

  const auto ttys = Platform::ReadTtyClass(sys.root.string());
  ASSERT_EQ(ttys.size(), 9u);
  EXPECT_EQ(ttys[0].name, "odd name");  // sorted
  EXPECT_EQ(Gui::RealPortsFromTtys(ttys), (std::set<std::string>{"ttyACM0", "ttyS1", "ttyS2", "ttyUSB0"}));

  CConnManager::Options options;
  options.pipePath = sys.temp / "PVX_PIPE6";
  options.ttyClassDir = sys.root.string();
  options.startWorker = false;
  CConnManager manager(options);
  EXPECT_TRUE(manager.IsRealComPort("ttyUSB0"));
  EXPECT_FALSE(manager.IsRealComPort("ttyusb0"));
  EXPECT_FALSE(manager.IsRealComPort("ttyS0"));
  EXPECT_FALSE(manager.IsRealComPort("COM1"));
  // Listed as the port fields list them: shorter names first.
  EXPECT_EQ(manager.RealComPorts(), (std::vector<std::string>{"ttyS1", "ttyS2", "ttyACM0", "ttyUSB0"}));
}

TEST(ComPortScanTest, ADeviceThatComesOrGoesCountsFromTheNextScan) {
  TempFolder temp;
  temp.UseForLocations();  // the device folder is temp/dev
  CConnManager::Options options;
  options.pipePath = temp / "PVX_PIPE6";
  options.startWorker = false;
  CConnManager manager(options);
  EXPECT_FALSE(manager.IsRealComPort("ttyUSB7"));

  PtyPair adapter;
  ASSERT_TRUE(adapter.Ok());
  ASSERT_TRUE(adapter.Link(temp / "dev", "ttyUSB7"));
  ASSERT_TRUE(adapter.Link(temp / "dev", "com12"));
  EXPECT_FALSE(manager.IsRealComPort("ttyUSB7")) << "known from the next scan on";
  manager.RescanComPorts();
  EXPECT_TRUE(manager.IsRealComPort("ttyUSB7"));
  EXPECT_TRUE(manager.IsRealComPort("COM12"));
  const auto listed = manager.RealComPorts();
  EXPECT_NE(std::find(listed.begin(), listed.end(), "ttyUSB7"), listed.end());

  adapter.CloseMaster();  // unplugged: its links go
  manager.RescanComPorts();
  EXPECT_FALSE(manager.IsRealComPort("ttyUSB7"));
  EXPECT_FALSE(manager.IsRealComPort("COM12"));
}

TEST(ComPortScanTest, MissingTreeGivesNoPorts) {
  EXPECT_TRUE(Platform::ReadTtyClass("/nonexistent/class/tty").empty());
}

TEST(ComPortScanTest, ThisMachineNeverListsVirtualTtys) {
  const auto ttys = Platform::ReadTtyClass();
  const auto real = Gui::RealPortsFromTtys(ttys);
  for (const auto& tty : ttys) {
    if (!tty.hasDevice) {
      EXPECT_EQ(real.count(tty.name), 0u) << tty.name;
    }
  }
  for (const char* name : {"ptmx", "tty", "tty0", "console"}) EXPECT_EQ(real.count(name), 0u) << name;
}

TEST(ComPortScanTest, PortNamesNormaliseOnlyComNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"com3", "COM3"}, {"Com12", "COM12"}, {"COM3", "COM3"}, {"com", "com"},
      {"comX", "comX"}, {"ttyusb0", "ttyusb0"}, {"com3a", "com3a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Gui::NormalizePortName(in), out) << in;
}

TEST(ComPortScanTest, RandomComNumbersCoverOneTo255) {
  std::set<int> seen;
  for (int i = 0; i < 20000; ++i) {
    const int n = Gui::GetRandomComNumber();
    ASSERT_GE(n, 1);
    ASSERT_LE(n, 255);
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), 255u);
}

TEST(ComPortScanTest, SeedHashWidensBytesWithTheirSign) {
  const uint8_t high[] = {0x80};
  EXPECT_EQ(Gui::ElfHashBytes(high, 1), 0x0FFFFF70u);
  const uint8_t ascii[] = {'A', 'B'};
  EXPECT_EQ(Gui::ElfHashBytes(ascii, 2), (0x41u << 4) + 0x42u);
}

}  // namespace
}  // namespace PvxTest
