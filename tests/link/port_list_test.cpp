// The port list on a fake /sys and /dev tree, and port names mapped to devices.
#include "link/port_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "support/pty_pair.h"

namespace nodeterm {
namespace {

namespace fs = std::filesystem;

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    root = dir.path().toStdString();
    fs::create_directories(sys() / "class" / "tty");
    fs::create_directories(sys() / "devices" / "platform" / "serial8250");
    fs::create_directories(dev());
  }

  fs::path sys() const { return root / "sys"; }
  fs::path dev() const { return root / "dev"; }

  // An entry of /sys/class/tty; with a device link when hardware backs it, with a UART type
  // when the serial core made it.
  void addTty(const std::string& name, bool hardware, const char* type = nullptr) {
    const fs::path entry = sys() / "class" / "tty" / name;
    fs::create_directories(entry);
    if (hardware)
      fs::create_directory_symlink("../../devices/platform/serial8250", entry / "device");
    if (type) std::ofstream(entry / "type") << type << "\n";
  }

  // The sysfs entry that names the subsystem of a character device number.
  void addCharDevice(unsigned major, unsigned minor, const char* subsystem) {
    const fs::path entry =
        sys() / "dev" / "char" / (std::to_string(major) + ":" + std::to_string(minor));
    fs::create_directories(entry);
    fs::create_directory_symlink(fs::path("../../../class") / subsystem, entry / "subsystem");
  }

  void link(const std::string& name, const fs::path& target) {
    fs::create_symlink(target, dev() / name);
  }

  std::vector<std::string> list() const { return ListSerialPorts(sys().string(), dev().string()); }

  QTemporaryDir dir;
  fs::path root;
};

TEST_F(PortListTest, ListsHardwarePortsSortedIgnoringCase) {
  addTty("ttyUSB0", true);
  addTty("ttyacm1", true);
  addTty("ttyACM0", true);
  addTty("COM2", true);
  addTty("COM10", true);
  addTty("COM1", true);
  addTty("serial!gw0", true);  // sysfs spells /dev/serial/gw0 this way
  EXPECT_EQ(list(), (std::vector<std::string>{"COM1", "COM10", "COM2", "serial/gw0", "ttyACM0",
                                              "ttyacm1", "ttyUSB0"}));
}

TEST_F(PortListTest, LeavesOutVirtualTerminalsAndPhantomUarts) {
  addTty("ttyS0", true, "4");  // a 16550A
  addTty("ttyS1", true, "0");  // no UART behind it
  addTty("ttyS2", true, "0");
  addTty("tty1", false);  // virtual console
  addTty("console", false);
  addTty("ptmx", false);
  EXPECT_EQ(list(), (std::vector<std::string>{"ttyS0"}));
}

TEST_F(PortListTest, AddsSymlinksInDevThatLeadToATerminal) {
  test::PtyPair pty;
  addCharDevice(1, 3, "mem");
  link("ttyGateway", pty.path());  // how socat link= names a bridge
  link("ttyNull", "/dev/null");    // a character device, but no terminal
  link("ttyPtmx", "/dev/ptmx");    // the pseudo-terminal multiplexer is no port
  link("ttyMyStdin", "/proc/self/fd/" + std::to_string(pty.nearFd()));  // our own descriptor
  link("dangling", root / "nothing");
  link("directory", root);
  std::ofstream(root / "file") << "x";
  link("toFile", root / "file");
  fs::create_directories(dev() / "serial" / "by-id");
  fs::create_symlink(pty.path(),
                     dev() / "serial" / "by-id" / "usb-gateway");  // not directly in /dev

  std::vector<std::string> expected = {"ttyGateway"};
  // A udev-style link to a USB adapter's node, when this machine lets us make a device node.
  const fs::path node = dev() / "ttyUSB9";
  if (mknod(node.c_str(), S_IFCHR | 0600, makedev(188, 9)) == 0) {
    addCharDevice(188, 9, "tty");
    link("gwUSB", "ttyUSB9");  // relative, as udev writes them; the node itself is no symlink
    expected.insert(expected.begin(), "gwUSB");
  }
  EXPECT_EQ(list(), expected);
}

TEST_F(PortListTest, HardwarePortsAndLinksTogether) {
  test::PtyPair pty;
  addTty("ttyUSB0", true);
  addTty("COM3", true);
  link("Gateway", pty.path());
  EXPECT_EQ(list(), (std::vector<std::string>{"COM3", "Gateway", "ttyUSB0"}));
}

TEST(PortListMissingTree, GivesAnEmptyList) {
  EXPECT_TRUE(ListSerialPorts("/nonexistent/sys", "/nonexistent/dev").empty());
}

TEST(PortDevicePathTest, MapsNamesToDevices) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"},
      {"COM10", "/dev/ttyS9"},
      {"com3", "/dev/ttyS2"},
      {"COM0", "/dev/COM0"},  // no COM0 on the other system either: just a name
      {"COM", "/dev/COM"},
      {"COM1x", "/dev/COM1x"},
      {"COM-1", "/dev/COM-1"},
      {"COM12345678901", "/dev/COM12345678901"},
      {"ttyUSB0", "/dev/ttyUSB0"},
      {"pts/3", "/dev/pts/3"},
      {"/tmp/ttyGateway", "/tmp/ttyGateway"},
      {"", "/dev/"},
  };
  // On a machine that has one of these names in /dev (a COM1 link, pts/3), that entry opens.
  for (const auto& [name, device] : cases) {
    const std::string entry = std::string("/dev/") + name;
    const bool exists = *name != '/' && fs::exists(fs::symlink_status(entry));
    EXPECT_EQ(PortDevicePath(name), exists ? entry : std::string(device)) << name;
  }
}

// A name that exists under /dev opens that entry, whatever it looks like; only a COMn that does
// not exist there stands for the built-in port ttyS(n-1).
TEST_F(PortListTest, ExistingNameOpensThatEntryOnlyMissingComNamesMapToTtyS) {
  test::PtyPair pty;
  link("COM1", pty.path());
  link("COM40", pty.path());
  link("com3", pty.path());
  link("COM7", dev() / "missing");  // a dangling link exists all the same
  std::ofstream(dev() / "COM9") << "";
  const std::string d = dev().string();
  const std::pair<std::string, std::string> cases[] = {
      {"COM1", d + "/COM1"},      {"COM40", d + "/COM40"},  {"com3", d + "/com3"},
      {"COM7", d + "/COM7"},      {"COM9", d + "/COM9"},    {"COM3", d + "/ttyS2"},
      {"com2", d + "/ttyS1"},     {"COM41", d + "/ttyS40"}, {"ttyNone", d + "/ttyNone"},
      {"/dev/null", "/dev/null"},
  };
  for (const auto& [name, device] : cases) EXPECT_EQ(PortDevicePath(name, d), device) << name;
}

}  // namespace
}  // namespace nodeterm
