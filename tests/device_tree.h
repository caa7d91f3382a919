// A fake device tree for the port tests: a folder that VELTRIS_DEVICE_ROOT
// points at, holding dev/ (device nodes, dev/serial/by-id links), sys/ (the
// tty class, USB devices with their descriptor strings, the console list) and
// a scratch configuration folder for the port map. A device node is an empty
// file, or a link to a pseudo-terminal the test plays the device on.
// The environment is put back as the tree goes.
#pragma once

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support {

// What sysfs tells of a USB adapter.
struct UsbIdentity {
    std::string vendor = "0403", product = "6001", serial = {};
    std::string port = "1-2"; // where it is plugged (USB port path)
};

class DeviceTree {
public:
    DeviceTree()
    {
        for (const char* var : {"VELTRIS_DEVICE_ROOT", "XDG_CONFIG_HOME", "HOME"})
            if (const char* v = std::getenv(var))
                saved_.emplace_back(var, v);
        root = dir.File("root");
        for (const char* f : {"", "/dev", "/dev/serial", "/dev/serial/by-id", "/sys", "/sys/class",
                              "/sys/class/tty", "/sys/devices"})
            mkdir((root + f).c_str(), 0755);
        setenv("VELTRIS_DEVICE_ROOT", root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    }
    ~DeviceTree()
    {
        unsetenv("VELTRIS_DEVICE_ROOT");
        unsetenv("XDG_CONFIG_HOME");
        for (const auto& [var, value] : saved_)
            setenv(var.c_str(), value.c_str(), 1);
    }
    DeviceTree(const DeviceTree&) = delete;
    DeviceTree& operator=(const DeviceTree&) = delete;

    std::string Dev(const std::string& node) const { return root + "/dev/" + node; }
    std::string ById(const std::string& name) const { return root + "/dev/serial/by-id/" + name; }
    std::string MapPath() const { return dir.File("config/veltris/ports"); }

    // A device node: an empty file, or a link to `target` (a pseudo-terminal).
    std::string Node(const std::string& node, const std::string& target = {})
    {
        const std::string path = Dev(node);
        if (target.empty())
            WriteAll(path, "");
        else
            EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
        return path;
    }
    // A USB adapter plugged in: its node, its by-id link (relative, as udev
    // makes it) and its sysfs entries. Returns the by-id path.
    std::string Plug(const std::string& byId, const std::string& node, const UsbIdentity& usb,
                     const std::string& target = {})
    {
        Node(node, target);
        EXPECT_EQ(symlink(("../../" + node).c_str(), ById(byId).c_str()), 0);
        const std::string device = root + "/sys/devices/" + usb.port;
        const std::string interface = device + "/" + usb.port + ":1.0";
        std::filesystem::create_directories(interface + "/" + node);
        WriteAll(device + "/idVendor", usb.vendor + "\n");
        WriteAll(device + "/idProduct", usb.product + "\n");
        if (!usb.serial.empty())
            WriteAll(device + "/serial", usb.serial + "\n");
        const std::string tty = root + "/sys/class/tty/" + node;
        mkdir(tty.c_str(), 0755);
        EXPECT_EQ(symlink(("../../../devices/" + usb.port + "/" + usb.port + ":1.0/" + node).c_str(),
                          (tty + "/device").c_str()),
                  0);
        return ById(byId);
    }
    // The adapter pulled out: everything Plug made is gone.
    void Unplug(const std::string& byId, const std::string& node, const UsbIdentity& usb)
    {
        unlink(ById(byId).c_str());
        unlink(Dev(node).c_str());
        std::filesystem::remove_all(root + "/sys/class/tty/" + node);
        std::filesystem::remove_all(root + "/sys/devices/" + usb.port);
    }
    // A built-in UART with the port type its driver reports.
    std::string Uart(int n, int type, const std::string& target = {})
    {
        const std::string name = "ttyS" + std::to_string(n);
        mkdir((root + "/sys/class/tty/" + name).c_str(), 0755);
        WriteAll(root + "/sys/class/tty/" + name + "/type", std::to_string(type) + "\n");
        return Node(name, target);
    }
    // The kernel's active consoles, as /sys/class/tty/console/active lists them.
    void Console(const std::string& names)
    {
        mkdir((root + "/sys/class/tty/console").c_str(), 0755);
        WriteAll(root + "/sys/class/tty/console/active", names + "\n");
    }
    void WriteMap(const std::string& text)
    {
        std::filesystem::create_directories(dir.File("config/veltris"));
        WriteAll(MapPath(), text);
    }

    TempDir dir;
    std::string root;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

} // namespace testing_support
