// Which device a COM number stands for. On Linux over a fake device tree:
// adapters in dev/serial/by-id as symbolic links, built-in UARTs with their
// port type in sys/class/tty, the console list, and the user's port map in a
// scratch configuration folder. On Windows: the system's own names, the
// environment, and the COM pairs the test runner prepares.
#include "link/port_map.h"
#include "link/serial_device.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/win32_text.h"
#endif

using namespace veltris;
using namespace testing_support;

#ifdef _WIN32

namespace {

// The ports of the pairs the test runner prepares ("COM11", "COM21", ...);
// empty when it prepared none.
std::vector<std::string> pairedPorts()
{
    std::vector<std::string> names;
    const char* pairs = std::getenv("VELTRIS_TEST_COM_PAIRS");
    std::string rest = pairs ? pairs : "";
    for (char& c : rest)
        if (c == ',' || c == ':')
            c = ' ';
    std::istringstream in(rest);
    for (std::string name; in >> name;)
        names.push_back(name);
    return names;
}

int numberOf(const std::string& path) { return std::atoi(path.c_str() + path.rfind("COM") + 3); }

} // namespace

// The ports Windows has, mapped as on Linux: the map's own lines kept, each
// present port it does not hold given the lowest free number in the order of
// the system's numbers, and held from then on; the environment still wins,
// and a lookup follows it as it is now; a mapped adapter that is not plugged
// in is refused as missing.
TEST(PortNames, ThePortsTheSystemHasAreMapped)
{
    const std::vector<std::string> paired = pairedPorts();
    if (paired.empty())
        GTEST_SKIP() << "needs the COM pairs the test runner prepares (VELTRIS_TEST_COM_PAIRS)";
    for (int n = 1; n <= 8; ++n)
        UnsetEnv("VELTRIS_COM" + std::to_string(n));
    const char* isolated = std::getenv("APPDATA");
    const std::string before = isolated ? isolated : "";
    TempDir appData;
    SetEnv("APPDATA", appData.Path());
    const std::string map = appData.Path() + "\\Veltris\\ports";
    EXPECT_EQ(PortMapPath(), map);
    CreateDirectoryW(Widen(appData.Path() + "\\Veltris").c_str(), nullptr);
    const std::string held = "# the scale\r\nCOM1=" + paired[1] + "\r\nCOM3=USB\\VID_1A86&PID_7523\\5&1&0&2\r\n";
    WriteAll(map, held);

    const auto ports = ResolvePorts(8);
    ASSERT_EQ(ports.size(), 8u);
    EXPECT_EQ(ports[0].path, "\\\\.\\" + paired[1]);
    EXPECT_EQ(PortSourceName(ports[0].how), "map");
    EXPECT_EQ(ports[0].systemName, paired[1]);
    EXPECT_EQ(ports[2].refusal, PortRefusal::Absent) << "the adapter is not plugged in";
    EXPECT_EQ(RefusalError(ports[2].refusal), 2);
    std::string added;
    int last = 0;
    for (int n : {2, 4, 5, 6, 7, 8}) {
        const PortDevice& d = ports[static_cast<size_t>(n - 1)];
        ASSERT_EQ(PortSourceName(d.how), "assigned now") << "COM" << n << ": " << d.path;
        EXPECT_TRUE(DevicePresent(d.path)) << d.path;
        EXPECT_NE(d.path, ports[0].path);
        EXPECT_GT(numberOf(d.path), last) << "in the order of the system's numbers";
        last = numberOf(d.path);
        added += "COM" + std::to_string(n) + "=" + d.systemName + "\r\n";
    }
    EXPECT_EQ(ReadAll(map), held + added) << "the map's own lines kept, the new ones after them";

    const auto again = ResolvePorts(8);
    for (int n : {2, 4, 5, 6, 7, 8}) {
        EXPECT_EQ(PortSourceName(again[static_cast<size_t>(n - 1)].how), "map");
        EXPECT_EQ(again[static_cast<size_t>(n - 1)].path, ports[static_cast<size_t>(n - 1)].path);
    }
    EXPECT_EQ(ReadAll(map), held + added) << "nothing new to write";
    EXPECT_NE(ListPortsText().find("COM1  \\\\.\\" + paired[1] + "  (map)  present"), std::string::npos)
        << ListPortsText();
    EXPECT_NE(ListPortsText().find("COM3  USB\\VID_1A86&PID_7523\\5&1&0&2  (map)  not plugged in"), std::string::npos)
        << ListPortsText();
    EXPECT_NE(ListPortsText().find("Port map: " + map + "\n"), std::string::npos) << ListPortsText();

    SetEnv("VELTRIS_COM2", "COM199");
    const auto named = ResolvePorts(4);
    EXPECT_EQ(named[1].path, "\\\\.\\COM199");
    EXPECT_EQ(PortSourceName(named[1].how), "environment");
    SetEnv("VELTRIS_COM2", "\\\\.\\COM198");
    EXPECT_EQ(LookUpPort(named, TPortType::COM2).path, "\\\\.\\COM198");
    UnsetEnv("VELTRIS_COM2");
    EXPECT_EQ(LookUpPort(named, TPortType::COM2).path, ports[1].path);
    SetEnv("APPDATA", before);
}

// A port the system defines is present; one it does not is not, and has no
// identity (a device known by its name alone comes back as itself).
TEST(PortNames, PresenceAndIdentity)
{
    const char* pairs = std::getenv("VELTRIS_TEST_COM_PAIRS");
    if (!pairs || !*pairs)
        GTEST_SKIP() << "needs the COM pairs the test runner prepares (VELTRIS_TEST_COM_PAIRS)";
    const std::string first(pairs, std::string(pairs).find(':'));
    EXPECT_TRUE(DevicePresent("\\\\.\\" + first)) << first;
    EXPECT_FALSE(DevicePresent("\\\\.\\COM199"));
    EXPECT_FALSE(IdentityOf("\\\\.\\COM199").Known());
    EXPECT_TRUE(SameDevice(IdentityOf("\\\\.\\" + first), IdentityOf("\\\\.\\" + first)));
    SetEnv("VELTRIS_COM1", first);
    EXPECT_NE(ListPortsText().find("COM1  \\\\.\\" + first + "  (environment)  present"), std::string::npos)
        << ListPortsText();
    UnsetEnv("VELTRIS_COM1");
}

#else

#include "device_tree.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n = 1; n <= 8; ++n)
            unsetenv(("VELTRIS_COM" + std::to_string(n)).c_str());
        root = tree.root;
    }
    // An adapter plugged in: its stable name leads to a device node.
    std::string plug(const std::string& name, const std::string& node, const std::string& serial = "A1")
    {
        return tree.Plug(name, node, UsbIdentity{.serial = serial});
    }
    void unplug(const std::string& name, const std::string& node) { tree.Unplug(name, node, UsbIdentity{}); }
    std::string uart(int n, int type) { return tree.Uart(n, type); }
    std::string map() const { return ReadAll(tree.MapPath()); }
    std::vector<std::pair<std::string, std::string>> ports(int count = 4)
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& d : ResolvePorts(count))
            out.emplace_back(d.path, PortSourceName(d.how));
        return out;
    }

    DeviceTree tree;
    std::string root;
};

using P = std::pair<std::string, std::string>;

} // namespace

TEST_F(PortMapTest, AdaptersAndRealUartsGetTheLowestFreeNumbersAndKeepThem)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    const std::string s0 = uart(0, 4);
    uart(1, 0); // a UART with no hardware behind it is never assigned
    EXPECT_EQ(ports(), (std::vector<P>{{a, "assigned now"}, {s0, "assigned now"}, {root + "/dev/ttyS2", "default"},
                                       {root + "/dev/ttyS3", "default"}}));
    EXPECT_NE(map().find("COM1=" + a + "\n"), std::string::npos) << map();
    EXPECT_NE(map().find("COM2=" + s0 + "\n"), std::string::npos) << map();
    // Read back from the map, as after a restart.
    EXPECT_EQ(ports(2), (std::vector<P>{{a, "map"}, {s0, "map"}}));
    EXPECT_EQ(ResolvePort(TPortType::COM1).byIdName, "usb-Maker_Cable_A1-if00-port0");

    // Unplugged: COM1 stays the adapter's; a second adapter takes COM3; the
    // first plugged back is COM1 again.
    unplug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    EXPECT_EQ(ports(1), (std::vector<P>{{a, "map"}}));
    const std::string b = plug("usb-Other_Cable_B2-if00-port0", "ttyUSB0", "B2");
    EXPECT_EQ(ports(3), (std::vector<P>{{a, "map"}, {s0, "map"}, {b, "assigned now"}}));
    tree.Node("ttyUSB1");
    ASSERT_EQ(symlink("../../ttyUSB1", tree.ById("usb-Maker_Cable_A1-if00-port0").c_str()), 0);
    EXPECT_EQ(ports(3), (std::vector<P>{{a, "map"}, {s0, "map"}, {b, "map"}}));
    EXPECT_EQ(DevicePathFor(TPortType::COM1), a);
}

TEST_F(PortMapTest, EnvironmentBeatsMapBeatsAssignmentBeatsDefault)
{
    plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    // A hand-edited map: comments, blanks, a device given by its node.
    tree.WriteMap("# my ports\n\n COM2 = " + root + "/dev/ttyUSB0\nnonsense\n");
    setenv("VELTRIS_COM3", "/dev/pts/77", 1);
    EXPECT_EQ(ports(), (std::vector<P>{{root + "/dev/ttyS0", "default"}, {root + "/dev/ttyUSB0", "map"},
                                       {"/dev/pts/77", "environment"}, {root + "/dev/ttyS3", "default"}}))
        << "the adapter is not assigned again under its stable name";
    EXPECT_EQ(ResolvePort(TPortType::COM2).byIdName, "usb-Maker_Cable_A1-if00-port0");
    EXPECT_EQ(map(), "# my ports\n\n COM2 = " + root + "/dev/ttyUSB0\nnonsense\n") << "nothing new: not rewritten";
    unsetenv("VELTRIS_COM3");
}

// The user's lines stay byte for byte when the program adds its own: CR LF
// ends written on another system, a last line without an end.
TEST_F(PortMapTest, TheUsersLinesAreKeptByteForByte)
{
    for (const std::string& mine : {std::string("# mine\r\nCOM2=/dev/ttyS9\r\n\r\n"), std::string("# mine\nCOM2=/dev/ttyS9")}) {
        const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
        tree.WriteMap(mine);
        EXPECT_EQ(ports(2), (std::vector<P>{{a, "assigned now"}, {"/dev/ttyS9", "map"}}));
        const std::string sep = mine.back() == '\n' ? "" : "\n";
        EXPECT_EQ(map(), mine + sep + "COM1=" + a + "\n");
        unplug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    }
}

TEST_F(PortMapTest, AMapThatCannotBeReadOrWrittenChangesNothingElse)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    // A folder where the map file should be: it can be neither read nor replaced.
    std::filesystem::create_directories(tree.MapPath());
    EXPECT_EQ(ports(2), (std::vector<P>{{a, "assigned now"}, {root + "/dev/ttyS1", "default"}}));
    EXPECT_EQ(ports(2), (std::vector<P>{{a, "assigned now"}, {root + "/dev/ttyS1", "default"}}))
        << "the mapping still works, run after run";
    // No configuration folder at all (no HOME): the same.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(ports(1), (std::vector<P>{{a, "assigned now"}}));
}

// A map is read without blocking and only as a small regular file: a FIFO
// (which would wait for a writer for ever), a link to an endless device, or a
// file of megabytes are passed over with one message, and left as they are.
TEST_F(PortMapTest, AMapThatIsNoSmallFileIsPassedOverAndLeftAlone)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        const char* problem;
    } cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "is not a file that can be read"},
        {"link to /dev/zero", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "is not a file that can be read"},
        {"over 1 MB", [&](const std::string& p) {
             // A valid line first: none of it is used.
             WriteAll(p, "COM1=" + root + "/dev/elsewhere\n" + std::string(1024 * 1024, '#') + "\n");
         }, "is larger than 1 MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(tree.dir.File("config/veltris"));
        std::filesystem::remove(tree.MapPath());
        c.make(tree.MapPath());
        struct stat before {};
        lstat(tree.MapPath().c_str(), &before);
        EXPECT_EQ(ports(2), (std::vector<P>{{a, "assigned now"}, {root + "/dev/ttyS1", "default"}}));
        EXPECT_NE(PortMapProblem().find(c.problem), std::string::npos) << PortMapProblem();
        EXPECT_NE(PortMapProblem().find(tree.MapPath()), std::string::npos);
        struct stat after {};
        lstat(tree.MapPath().c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    std::filesystem::remove(tree.MapPath());
    ports(1);
    EXPECT_EQ(PortMapProblem(), "") << "a usable map again: no problem";
}

// A relative HOME or XDG_CONFIG_HOME is no folder at all (a relative path
// would lead wherever the program was started): no map is kept, and nothing
// is made in the current folder.
TEST_F(PortMapTest, RelativeConfigurationFoldersAreIgnored)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    WorkFolder here;
    TempDir home;
    struct Case { const char* xdg; std::string home; std::string map; } cases[] = {
        {nullptr, "tmp", ""},
        {nullptr, "~", ""},
        {"config", "tmp", ""},
        {"config", home.Path(), home.File(".config/veltris/ports")}, // the relative one alone is ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.xdg ? c.xdg : "(unset)") + " " + c.home);
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        setenv("HOME", c.home.c_str(), 1);
        EXPECT_EQ(PortMapPath(), c.map);
        EXPECT_EQ(ports(1), (std::vector<P>{{a, "assigned now"}}));
        EXPECT_TRUE(std::filesystem::is_empty(here.Path())) << "nothing made in the current folder";
    }
    EXPECT_NE(ReadAll(home.File(".config/veltris/ports")).find("COM1=" + a), std::string::npos);
}

// The system console is no scale port by itself: never assigned, refused by
// the default name; named by the user (environment or map), it is theirs.
TEST_F(PortMapTest, TheConsoleIsNeverAssignedAndTheDefaultNameRefusesIt)
{
    tree.Console("tty0 ttyS0");
    const std::string s0 = uart(0, 4), s1 = uart(1, 4);
    auto d = ResolvePorts(2);
    EXPECT_EQ(d[0].path, s1) << "the other UART takes COM1";
    EXPECT_EQ(d[0].refusal, PortRefusal::None);
    EXPECT_EQ(map().find(s0), std::string::npos) << map();
    std::filesystem::remove(tree.MapPath());
    // Without the other UART: COM1 reaches the console only by the default rule.
    std::filesystem::remove_all(root + "/sys/class/tty/ttyS1");
    d = ResolvePorts(1);
    EXPECT_EQ(d[0].path, s0);
    EXPECT_EQ(PortSourceName(d[0].how), "default");
    EXPECT_TRUE(d[0].console);
    EXPECT_EQ(RefusalError(d[0].refusal), 5);
    EXPECT_EQ(ListPortsText().substr(0, ListPortsText().find('\n')),
              "COM1  " + s0 + "  (default)  present  system console: not opened unless named in VELTRIS_COM1 or "
                              "the port map");
    // Named by the user: opened as any other device.
    for (const std::string how : {"environment", "map"}) {
        if (how == "environment")
            setenv("VELTRIS_COM1", s0.c_str(), 1);
        else
            tree.WriteMap("COM1=" + s0 + "\n");
        d = ResolvePorts(1);
        EXPECT_EQ(PortSourceName(d[0].how), how);
        EXPECT_TRUE(d[0].console) << how;
        EXPECT_EQ(d[0].refusal, PortRefusal::None) << how;
        EXPECT_NE(ListPortsText().find("(" + how + ")  present  system console\n"), std::string::npos)
            << ListPortsText();
        unsetenv("VELTRIS_COM1");
    }
}

// Every path the program forms itself stays in the device root: the default
// names, the by-id links, sysfs and the console list. Decoys outside the root
// (never real devices) show whether anything led out.
TEST_F(PortMapTest, NothingOutsideTheDeviceRootIsReached)
{
    TempDir outside;
    WriteAll(outside.File("ttyUSB9"), "");
    WriteAll(outside.File("type"), "4\n");
    WriteAll(outside.File("active"), "ttyS3\n");
    ASSERT_EQ(symlink(outside.File("ttyUSB9").c_str(), tree.ById("usb-Leads_Out-if00-port0").c_str()), 0);
    mkdir((root + "/sys/class/tty/ttyS2").c_str(), 0755);
    ASSERT_EQ(symlink(outside.File("type").c_str(), (root + "/sys/class/tty/ttyS2/type").c_str()), 0);
    tree.Node("ttyS2");
    mkdir((root + "/sys/class/tty/console").c_str(), 0755);
    ASSERT_EQ(symlink(outside.File("active").c_str(), (root + "/sys/class/tty/console/active").c_str()), 0);
    tree.Node("ttyS3");

    const auto d = ResolvePorts(4);
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(d[n].path, root + "/dev/ttyS" + std::to_string(n)) << "nothing assigned, defaults in the root";
        EXPECT_FALSE(d[n].console) << n;
    }
    EXPECT_FALSE(std::filesystem::exists(tree.MapPath()));
    // A map line naming the link that leads out is not followed either.
    tree.WriteMap("COM1=" + tree.ById("usb-Leads_Out-if00-port0") + "\n");
    EXPECT_EQ(RefusalError(ResolvePort(TPortType::COM1).refusal), 2);
    EXPECT_EQ(ListPortsText().substr(0, ListPortsText().find('\n')),
              "COM1  " + tree.ById("usb-Leads_Out-if00-port0") + "  (map)  refused: leads out of the device root");
    EXPECT_TRUE(IdentityOf(tree.ById("usb-Leads_Out-if00-port0")).byIdName.empty());
}

// A device is known again by what sysfs and its by-id name say of it, not by
// the path it is given: the next adapter plugged in may get the same node.
TEST_F(PortMapTest, ADeviceIsKnownByItsIdentityNotItsPath)
{
    const UsbIdentity a{.serial = "A1", .port = "1-2"};
    const std::string link = tree.Plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0", a);
    const DeviceIdentity was = IdentityOf(tree.Dev("ttyUSB0"));
    EXPECT_EQ(was.byIdName, "usb-Maker_Cable_A1-if00-port0");
    EXPECT_EQ(was.vendor, "0403");
    EXPECT_EQ(was.product, "6001");
    EXPECT_EQ(was.serial, "A1");
    EXPECT_EQ(was.usbPort, "1-2:1.0");
    EXPECT_EQ(IdentityOf(link).serial, "A1") << "the same through its by-id name";
    tree.Unplug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0", a);
    EXPECT_FALSE(IdentityOf(tree.Dev("ttyUSB0")).Known()) << "nothing there";

    struct Case { const char* what; std::string byId; UsbIdentity usb; bool same; } cases[] = {
        {"the same adapter, same socket", "usb-Maker_Cable_A1-if00-port0", a, true},
        {"the same adapter, another socket", "usb-Maker_Cable_A1-if00-port0", {.serial = "A1", .port = "1-3"}, true},
        {"another adapter of the same kind", "usb-Maker_Cable_B2-if00-port0", {.serial = "B2", .port = "1-2"}, false},
        {"another maker's device", "usb-Gps_Receiver-if00", {.vendor = "1546", .product = "01a7", .serial = "A1", .port = "1-2"}, false},
    };
    for (const auto& c : cases) {
        tree.Plug(c.byId, "ttyUSB0", c.usb);
        EXPECT_EQ(SameDevice(was, IdentityOf(tree.Dev("ttyUSB0"))), c.same) << c.what;
        tree.Unplug(c.byId, "ttyUSB0", c.usb);
    }

    // Identical adapters without serial numbers: told apart by their socket.
    const UsbIdentity plain{.port = "1-4"};
    tree.Plug("usb-Plain_Cable-if00-port0", "ttyUSB0", plain);
    const DeviceIdentity plainWas = IdentityOf(tree.Dev("ttyUSB0"));
    tree.Unplug("usb-Plain_Cable-if00-port0", "ttyUSB0", plain);
    for (const auto& [port, same] : {std::pair{"1-4", true}, std::pair{"1-5", false}}) {
        tree.Plug("usb-Plain_Cable-if00-port0", "ttyUSB0", {.port = port});
        EXPECT_EQ(SameDevice(plainWas, IdentityOf(tree.Dev("ttyUSB0"))), same) << port;
        tree.Unplug("usb-Plain_Cable-if00-port0", "ttyUSB0", {.port = port});
    }

    // Only a by-id name (no sysfs entry): the name tells.
    tree.Node("ttyACM0");
    ASSERT_EQ(symlink("../../ttyACM0", tree.ById("usb-Scale_Maker-if00").c_str()), 0);
    const DeviceIdentity named = IdentityOf(tree.Dev("ttyACM0"));
    EXPECT_EQ(named.byIdName, "usb-Scale_Maker-if00");
    EXPECT_TRUE(named.vendor.empty());
    unlink(tree.ById("usb-Scale_Maker-if00").c_str());
    EXPECT_FALSE(SameDevice(named, IdentityOf(tree.Dev("ttyACM0")))) << "a node without that name now";

    // A built-in UART or a pseudo-terminal has no identity: its path alone tells.
    const DeviceIdentity none = IdentityOf(tree.Uart(0, 4));
    EXPECT_FALSE(none.Known());
    EXPECT_TRUE(SameDevice(none, IdentityOf(tree.Dev("ttyUSB0"))));
}

TEST_F(PortMapTest, ALookupScansNothingAndWritesNothing)
{
    const std::string a = plug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    const std::vector<PortDevice> resolved = ResolvePorts(4);
    const std::string written = map();
    // A second adapter plugged in after the ports were resolved: a lookup
    // neither gives it a number nor writes the map.
    plug("usb-Other_Cable_B2-if00-port0", "ttyUSB1", "B2");
    EXPECT_EQ(LookUpPort(resolved, TPortType::COM1).path, a);
    EXPECT_EQ(LookUpPort(resolved, TPortType::COM2).path, root + "/dev/ttyS1");
    EXPECT_EQ(map(), written);
    // The environment still wins, as in a resolve.
    setenv("VELTRIS_COM2", "/named/device", 1);
    EXPECT_EQ(LookUpPort(resolved, TPortType::COM2).path, "/named/device");
    unsetenv("VELTRIS_COM2");

    EXPECT_TRUE(DevicePresent(a));
    unplug("usb-Maker_Cable_A1-if00-port0", "ttyUSB0");
    EXPECT_FALSE(DevicePresent(a)) << "the by-id link is gone with the adapter";
    EXPECT_EQ(map(), written);
}

#endif
