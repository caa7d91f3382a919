// The file writer keeps who may read and write a file it replaces, writes in
// place where a replacement could not, and waits briefly for another writer.
#include "link/com_port.h"
#include "link/settings_file.h"
#include "platform/textfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>
#ifdef _WIN32
#include <thread>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

#ifndef _WIN32
// An access list as the system keeps it in system.posix_acl_access: version
// 2, then each entry's tag, permissions and id, in tag order.
std::string AccessList(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries)
{
    std::string bytes;
    auto put = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (auto [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}
constexpr uint32_t kNoId = 0xffffffff;
enum : uint16_t { UserObj = 1, User = 2, GroupObj = 4, Mask = 0x10, Other = 0x20 };

// Everything that says who may read and write a file.
struct Access {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::map<std::string, std::string> attributes;
    bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a)
{
    os << a.uid << ":" << a.gid << " mode " << std::oct << a.mode << std::dec;
    for (const auto& [name, value] : a.attributes)
        os << " " << name << "(" << value.size() << " bytes)";
    return os;
}

Access AccessOf(const std::string& path)
{
    Access a;
    struct stat st {};
    stat(path.c_str(), &st);
    a.uid = st.st_uid;
    a.gid = st.st_gid;
    a.mode = st.st_mode & 07777;
    char names[4096];
    ssize_t n = listxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n;) {
        std::string name(names + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        char value[4096];
        ssize_t size = getxattr(path.c_str(), name.c_str(), value, sizeof value);
        a.attributes[name] = std::string(value, size > 0 ? static_cast<size_t>(size) : 0);
    }
    return a;
}

ino_t InodeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// Runs `step` in a child as the user `uid` with the groups `groups` (the
// first is the primary group); its exit status.
int RunAs(uid_t uid, std::vector<gid_t> groups, const std::function<int()>& step)
{
    return RunInChild([&] {
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(groups[0]) != 0 || setuid(uid) != 0)
            return 96;
        return step();
    });
}
#endif

const std::string kDefaults = "1\r\n7\r\n1\r\n4\r\n1\r\n";

void Save(const std::string& path, const std::string& text)
{
    TextFileWriter w(path);
    w.Write(text);
    w.Close();
}

} // namespace

#ifndef _WIN32
// A transcript or settings file shared with other people keeps its owner,
// group, mode, access list and other attributes when saved: by the
// administrator, by the owner, by a member of the shared folder's group, by
// anybody the file lets write it in a folder they cannot write themselves.
// Where a new file could keep all that it replaces the old one; where not,
// the file is written in place (its inode stays).
TEST(TextFileWriter, ASavedFileKeepsWhoMayReadAndWriteIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to give files to other users";
    constexpr uid_t owner = 4000, member = 4001;
    constexpr gid_t shared = 4000, own = 4001;
    const std::string acl = AccessList({{UserObj, 6, kNoId}, {User, 6, 65534}, {GroupObj, 6, kNoId}, {Mask, 6, kNoId}, {Other, 0, kNoId}});
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderUid;
        gid_t folderGid;
        uid_t fileUid;
        gid_t fileGid;
        mode_t fileMode;
        bool withAcl;
        uid_t writer;
        std::vector<gid_t> writerGroups;
        bool settingsFile; // written by the settings-file writer at Quit
        bool inPlace;
    } cases[] = {
        {"administrator saves a user's file", 0755, 0, 0, owner, shared, 0640, true, 0, {0}, false, false},
        {"administrator quits over a user's settings file", 0755, 0, 0, owner, shared, 0660, true, 0, {0}, true, false},
        {"owner saves in the shared folder", 02770, owner, shared, owner, shared, 0640, true, owner, {own, shared}, false, false},
        {"member saves the owner's file in the shared folder", 02770, owner, shared, owner, shared, 0660, true, member, {own, shared}, false, true},
        {"member quits over the owner's settings file", 02770, owner, shared, owner, shared, 0660, true, member, {own, shared}, true, true},
        {"owner's file of another of their groups, in the shared folder", 02770, owner, shared, owner, own, 0664, false, owner, {shared, own}, false, false},
        {"writable file in a sticky folder", 01777, 0, 0, owner, shared, 0666, false, member, {own}, false, true},
        {"writable file in a read-only folder", 0755, 0, 0, 0, 0, 0666, false, member, {own}, false, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string folder = dir.File("folder");
        const std::string path = folder + "/" + (c.settingsFile ? "setuprs232.txt" : "weights.txt");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderUid, c.folderGid), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        WriteAll(path, "old content, longer than the new\r\n");
        ASSERT_EQ(chown(path.c_str(), c.fileUid, c.fileGid), 0);
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(setxattr(path.c_str(), "user.origin", "scale 3", 7, 0), 0);
        if (c.withAcl) {
            ASSERT_EQ(setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0) << c.what;
        }
        const Access before = AccessOf(path);
        const ino_t inode = InodeOf(path);
        ASSERT_EQ(before.attributes.count("system.posix_acl_access"), c.withAcl ? 1u : 0u) << c.what;

        const std::string text = c.settingsFile ? kDefaults : "12.5 kg\r\n";
        EXPECT_EQ(RunAs(c.writer, c.writerGroups, [&] {
                      std::string error = ErrorText([&] {
                          if (c.settingsFile)
                              WriteSettingsFile(TComPort(), path);
                          else
                              Save(path, text);
                      });
                      if (!error.empty())
                          fprintf(stderr, "%s\n", error.c_str());
                      return error.empty() ? 0 : 1;
                  }),
                  0)
            << c.what;
        EXPECT_EQ(ReadAll(path), text) << c.what;
        EXPECT_EQ(AccessOf(path), before) << c.what;
        EXPECT_EQ(InodeOf(path) == inode, c.inPlace) << c.what << (c.inPlace ? ": written in place" : ": replaced");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << c.what << ": nothing else left";
    }
}

// A file written in place is emptied only when the new bytes go out: a writer
// given up before that leaves it as it was.
TEST(TextFileWriter, AWriteInPlaceGivenUpLeavesTheFile)
{
    TempDir dir;
    mkdir(dir.File("ro").c_str(), 0755);
    const std::string path = dir.File("ro/weights.txt");
    WriteAll(path, "old\r\n");
    chmod(path.c_str(), 0666);
    EXPECT_EQ(RunAsNobody([&] {
                  TextFileWriter w(path);
                  w.Write("new");
                  return 0; // no Close(): the bytes never went out
              }),
              0);
    EXPECT_EQ(ReadAll(path), "old\r\n");
}

// Written in place on a disk that cannot hold the new content: the room is
// asked for first, so the save fails as a full disk does and the old file
// stays byte for byte; one that fits ends exactly where the new bytes do.
TEST(TextFileWriter, AWriteInPlaceThatCannotFitLeavesTheOldFile)
{
    TempDir dir;
    const std::string mnt = dir.File("small");
    mkdir(mnt.c_str(), 0755);
    if (system(("mount -t tmpfs -o size=32k,mode=0755 tmpfs " + mnt + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Case {
        size_t newSize;
        std::string error;
    };
    for (const Case& c : {Case{64 * 1024, "I/O error 112"}, Case{20 * 1024, ""}, Case{3, ""}}) {
        const std::string path = mnt + "/weights.txt";
        std::string old;
        for (int i = 0; old.size() < 10 * 1024; ++i)
            old += "ST,GS,+" + std::to_string(1000 + i) + " g\r\n";
        WriteAll(path, old);
        chmod(path.c_str(), 0666);
        const std::string fresh(c.newSize, 'n');
        EXPECT_EQ(RunAsNobody([&] {
                      const std::string error = ErrorText([&] {
                          TextFileWriter w(path);
                          w.Reserve(fresh.size());
                          for (size_t at = 0; at < fresh.size(); at += 4096)
                              w.Write(std::string_view(fresh).substr(at, 4096));
                          w.Close();
                      });
                      return error == c.error ? 0 : 1;
                  }),
                  0)
            << c.newSize;
        EXPECT_EQ(ReadAll(path), c.error.empty() ? fresh : old) << c.newSize;
    }
    if (system(("umount " + mnt).c_str()) != 0) {
    }
}
#endif

// Another program's write lock is waited out for up to a second; a lock held
// longer is the sharing violation, and the file stays as it was.
TEST(TextFileWriter, WaitsUpToASecondForAnotherWriter)
{
    TempDir dir;
    const std::string path = dir.File("setuprs232.txt");
    WriteAll(path, "old\r\n");
    {
        LockHolder other(path, true, LockHolder::Kind::OpenFileDescription, 300);
        EXPECT_EQ(ErrorText([&] { Save(path, kDefaults); }), "");
    }
    EXPECT_EQ(ReadAll(path), kDefaults);
    {
        LockHolder other(path, true, LockHolder::Kind::OpenFileDescription, 1600);
        EXPECT_EQ(ErrorText([&] { Save(path, "new\r\n"); }), "I/O error 32");
    }
    EXPECT_EQ(ReadAll(path), kDefaults);
}

// Two copies of the program quitting in one folder at once: both write the
// settings file, neither reports an error, and the file is one of the two,
// whole.
#ifdef _WIN32
// (Two threads: each writer's handles are another program's to the other.)
TEST(TextFileWriter, TwoWritersRacingBothSucceed)
{
    TempDir dir;
    const std::string path = dir.File("setuprs232.txt");
    const std::string texts[] = {"2\r\n9\r\n2\r\n3\r\n3\r\n", "4\r\n13\r\n3\r\n3\r\n5\r\n"};
    for (int round = 0; round < 20; ++round) {
        WriteAll(path, kDefaults);
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr); // both start when it is set
        std::string errors[2];
        std::thread writers[2];
        for (int i = 0; i < 2; ++i)
            writers[i] = std::thread([&, i] {
                WaitForSingleObject(go, INFINITE);
                errors[i] = ErrorText([&] { Save(path, texts[i]); });
            });
        SetEvent(go);
        for (auto& w : writers)
            w.join();
        CloseHandle(go);
        EXPECT_EQ(errors[0] + errors[1], "") << "round " << round;
        const std::string after = ReadAll(path);
        EXPECT_TRUE(after == texts[0] || after == texts[1]) << "round " << round << ": " << after;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "round " << round;
    }
}
#else
TEST(TextFileWriter, TwoWritersRacingBothSucceed)
{
    TempDir dir;
    const std::string path = dir.File("setuprs232.txt");
    const std::string texts[] = {"2\r\n9\r\n2\r\n3\r\n3\r\n", "4\r\n13\r\n3\r\n3\r\n5\r\n"};
    for (int round = 0; round < 20; ++round) {
        WriteAll(path, kDefaults);
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t writers[2];
        for (int i = 0; i < 2; ++i) {
            writers[i] = fork();
            if (writers[i] == 0) {
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) // both start when the pipe closes
                    _exit(3);
                std::string error = ErrorText([&] { Save(path, texts[i]); });
                _exit(error.empty() ? 0 : 1);
            }
        }
        close(go[0]);
        close(go[1]);
        for (pid_t w : writers) {
            int status = 0;
            waitpid(w, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        const std::string after = ReadAll(path);
        EXPECT_TRUE(after == texts[0] || after == texts[1]) << "round " << round << ": " << after;
    }
}
#endif
