// Which device a COM number stands for, over a fake device tree: adapters in
// dev/serial/by-id as symbolic links, built-in UARTs with their port type in
// sys/class/tty, and the user's port map in a scratch configuration folder.
#include "link/port_map.h"
#include "link/serial_device.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltris;
using namespace testing_support;

namespace {

class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 1; n <= 8; ++n)
            unsetenv(("VELTRIS_COM" + std::to_string(n)).c_str());
        root = dir.File("root");
        for (const char* f : {"", "/dev", "/dev/serial", "/dev/serial/by-id", "/sys", "/sys/class", "/sys/class/tty"})
            mkdir((root + f).c_str(), 0755);
        setenv("VELTRIS_DEVICE_ROOT", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    }
    // An adapter plugged in: its stable name leads to a device node.
    std::string plug(const std::string& name, const std::string& node)
    {
        WriteAll(root + "/dev/" + node, "");
        std::string link = root + "/dev/serial/by-id/" + name;
        EXPECT_EQ(symlink((root + "/dev/" + node).c_str(), link.c_str()), 0);
        return link;
    }
    void unplug(const std::string& name, const std::string& node)
    {
        unlink((root + "/dev/serial/by-id/" + name).c_str());
        unlink((root + "/dev/" + node).c_str());
    }
    // A built-in UART with the port type its driver reports.
    std::string uart(int n, int type)
    {
        std::string name = "ttyS" + std::to_string(n);
        mkdir((root + "/sys/class/tty/" + name).c_str(), 0755);
        WriteAll(root + "/sys/class/tty/" + name + "/type", std::to_string(type) + "\n");
        WriteAll(root + "/dev/" + name, "");
        return root + "/dev/" + name;
    }
    std::string map() const { return ReadAll(dir.File("config/veltris/ports")); }
    std::vector<std::pair<std::string, std::string>> ports(int count = 4)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& d : ResolvePorts(count))
            out.emplace_back(d.path, d.how);
        return out;
    }

    TempDir dir;
    std::string root;
};

} // namespace

TEST_F(PortMapTest, AdaptersAndRealUartsGetTheLowestFreeNumbersAndKeepThem)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    const std::string s0 = uart(0, 4);
    uart(1, 0); // a UART with no hardware behind it is never assigned
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(ports(), (std::vector<P>{{a, "assigned now"}, {s0, "assigned now"}, {"/dev/ttyS2", "default"},
                                       {"/dev/ttyS3", "default"}}));
    EXPECT_NE(map().find("COM1=" + a + "\n"), std::string::npos) << map();
    EXPECT_NE(map().find("COM2=" + s0 + "\n"), std::string::npos) << map();
    // Read back from the map, as after a restart.
    EXPECT_EQ(ports(2), (std::vector<P>{{a, "map"}, {s0, "map"}}));
    EXPECT_EQ(ResolvePort(TPortType::COM1).byIdName, "usb-Maker_Cable_A1-if00-port0");

    // Unplugged: COM1 stays the adapter's; a second adapter takes COM3; the
    // first plugged back is COM1 again.
    unplug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    EXPECT_EQ(ports(1), (std::vector<P>{{a, "map"}}));
    const std::string b = plug("usb-Other_Cable_B2-if00-port0", "ttyUSB0");
    EXPECT_EQ(ports(3), (std::vector<P>{{a, "map"}, {s0, "map"}, {b, "assigned now"}}));
    plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB1");
    EXPECT_EQ(ports(3), (std::vector<P>{{a, "map"}, {s0, "map"}, {b, "map"}}));
    EXPECT_EQ(DevicePathFor(TPortType::COM1), a);
}

TEST_F(PortMapTest, EnvironmentBeatsMapBeatsAssignmentBeatsDefault)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    mkdir(dir.File("config").c_str(), 0755);
    mkdir(dir.File("config/veltris").c_str(), 0755);
    // A hand-edited map: comments, blanks, a device given by its node.
    WriteAll(dir.File("config/veltris/ports"), "# my ports\n\n COM2 = " + root + "/dev/ttyUSB0\nnonsense\n");
    setenv("VELTRIS_COM3", "/dev/pts/77", 1);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(ports(), (std::vector<P>{{"/dev/ttyS0", "default"}, {root + "/dev/ttyUSB0", "map"},
                                       {"/dev/pts/77", "environment"}, {"/dev/ttyS3", "default"}}))
        << "the adapter is not assigned again under its stable name";
    EXPECT_EQ(ResolvePort(TPortType::COM2).byIdName, "usb-Maker_Cable_A1-if00-port0");
    EXPECT_EQ(map(), "# my ports\n\n COM2 = " + root + "/dev/ttyUSB0\nnonsense\n") << "nothing new: not rewritten";
    unsetenv("VELTRIS_COM3");
    (void)a;
}

TEST_F(PortMapTest, AMapThatCannotBeReadOrWrittenChangesNothingElse)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    // A folder where the map file should be: it can be neither read nor replaced.
    mkdir(dir.File("config").c_str(), 0755);
    mkdir(dir.File("config/veltris").c_str(), 0755);
    mkdir(dir.File("config/veltris/ports").c_str(), 0755);
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(ports(2), (std::vector<P>{{a, "assigned now"}, {"/dev/ttyS1", "default"}}));
    EXPECT_EQ(ports(2), (std::vector<P>{{a, "assigned now"}, {"/dev/ttyS1", "default"}}))
        << "the mapping still works, run after run";
    // No configuration folder at all (no HOME): the same.
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::string savedHome = home ? home : "";
    unsetenv("HOME");
    EXPECT_EQ(ports(1), (std::vector<P>{{a, "assigned now"}}));
    setenv("HOME", savedHome.c_str(), 1);
}
