// The tarsol binary end to end against the rules the kernel and other users set on
// files: links the kernel refuses to follow (fs.protected_symlinks), the ACL and
// extended attributes of a file that a run replaces, and a table name that the
// console must not act on.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_util.h"

using namespace tarsol_test;
namespace fs = std::filesystem;

namespace {

const std::string HEADER =
    "cfile;kernel_id;block_size;nz;ny;nx;kernel_time;cpu_time;err-max;speed-up\n";

std::string smallConfig() {
    return gridConfig(8, 8, 4, homogLayer(4, "1.5") + planeWave());
}

// fs.protected_symlinks switched on for the lifetime of the object, and put back as
// it was; unavailable() says why it cannot be switched on here.
class ProtectedSymlinks {
  public:
    ProtectedSymlinks() {
        old_ = readFile(kSetting);
        if (old_.empty()) {
            why_ = std::string("cannot read ") + kSetting;
        } else if (old_[0] != '1' && !set("1")) {
            why_ = std::string("cannot switch on ") + kSetting + " and put it back";
        }
    }
    ~ProtectedSymlinks() {
        if (why_.empty() && old_[0] != '1') set(old_);
    }
    const std::string& unavailable() const { return why_; }

  private:
    static bool set(const std::string& value) {
        const int fd = open(kSetting, O_WRONLY);
        if (fd < 0) return false;
        const bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
        close(fd);
        return ok && readFile(kSetting).substr(0, 1) == value.substr(0, 1);
    }
    static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
    std::string old_;
    std::string why_;
};

// With fs.protected_symlinks on, a link that another user plants in a sticky
// directory that everyone may write (as /tmp) is not followed by root's run, as the
// kernel would not follow it: neither the file it leads to nor a name behind it is
// written, and the name is reported as not written. Root's own link there is
// followed, and stays.
TEST(FileRules, LinksTheKernelRefusesToFollowAreNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a link another user as its owner";
    const ProtectedSymlinks setting;
    if (!setting.unavailable().empty()) GTEST_SKIP() << setting.unavailable();
    const uid_t nobody = 65534;
    struct Case {
        std::string name;
        std::string link;    // the name of the run that is a link
        std::string target;  // in the other directory
        bool exists;         // whether the target is there before the run
        uid_t owner;         // of the link
        bool followed;
    };
    const std::vector<Case> cases = {
        {"another user's link to a file, as a result file", "N_sys.csv", "victim", true, nobody,
         false},
        {"another user's link to no file yet, as a result file", "N_sys.csv", "new", false, nobody,
         false},
        {"another user's link to a file, as the table", "t.csv", "victim", true, nobody, false},
        {"another user's link to no file yet, as the table", "t.csv", "new", false, nobody, false},
        {"root's own link to a file, as a result file", "N_sys.csv", "mine", true, 0, true},
        {"root's own link to no file yet, as the table", "t.csv", "mine", false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir sticky, other, cap;
        fs::permissions(sticky.path(), fs::perms::all | fs::perms::sticky_bit);
        writeFile(sticky.file("c.cfg"), smallConfig());
        const std::string target = other.file(c.target);
        if (c.exists) writeFile(target, "kept\n");
        fs::create_symlink(target, sticky.file(c.link));
        ASSERT_EQ(lchown(sticky.file(c.link).c_str(), c.owner, c.owner), 0);

        const RunResult r =
            runTarsolIn(sticky.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-r", "t.csv"});
        EXPECT_TRUE(fs::is_symlink(sticky.file(c.link)));
        const std::string refused = "\x1b[31mError - could not write file " + c.link + "\x1b[0m\n";
        if (c.followed) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const std::string got = readFile(target);
            EXPECT_NE(got, "kept\n");
            if (c.link == "t.csv") {
                EXPECT_EQ(got.substr(0, HEADER.size()), HEADER);
            }
        } else {
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.err.find(refused), std::string::npos) << r.err;
            EXPECT_EQ(fileExists(target), c.exists);
            if (c.exists) {
                EXPECT_EQ(readFile(target), "kept\n");
            }
            EXPECT_EQ(directoryEntries(other.path()),
                      c.exists ? std::set<std::string>{c.target} : std::set<std::string>{});
        }
    }
}

// An ACL in its stored form (system.posix_acl_access): version 2, then entries of
// tag, permissions and id, sorted by tag.
std::string acl(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
    std::string value;
    const auto put = [&value](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& e : entries) {
        put(e[0], 2);
        put(e[1], 2);
        put(e[2], 4);
    }
    return value;
}
constexpr std::uint32_t USER_OBJ = 0x01, USER = 0x02, GROUP_OBJ = 0x04, MASK = 0x10, OTHER = 0x20,
                        NO_ID = 0xffffffff;

// The extended attribute name of path, or "<none>".
std::string attribute(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
    return n < 0 ? "<none>" : value.substr(0, static_cast<std::size_t>(n));
}

// A result file that a run replaces keeps its ACL and its other extended
// attributes, and so its permission bits: with an ACL they hold its mask, which the
// owning group must not gain through the run. A file without an ACL gets none from
// its directory's default ACL.
TEST(FileRules, ReplacedFilesKeepTheirAclAndExtendedAttributes) {
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), smallConfig());
    for (const char* f : {"N_sys.csv", "EX_inp.csv", "wisdom3.txt"})
        writeFile(dir.file(f), "old\n");
    // N_sys.csv: an ACL that lets user 65534 read and holds the group to reading
    // (mask r--), and a user attribute; the wisdom file a user attribute only.
    const std::string fileAcl = acl({{USER_OBJ, 6, NO_ID},
                                     {USER, 4, 65534},
                                     {GROUP_OBJ, 6, NO_ID},
                                     {MASK, 4, NO_ID},
                                     {OTHER, 0, NO_ID}});
    const std::string nsys = dir.file("N_sys.csv");
    if (setxattr(nsys.c_str(), "user.origin", "lab", 3, 0) != 0 ||
        setxattr(dir.file("wisdom3.txt").c_str(), "user.origin", "lab", 3, 0) != 0) {
        GTEST_SKIP() << "no extended attributes on this file system: " << strerror(errno);
    }
    if (setxattr(nsys.c_str(), "system.posix_acl_access", fileAcl.data(), fileAcl.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs on this file system: " << strerror(errno);
    }
    // A default ACL on the directory, which a new file would take: EX_inp.csv has
    // none and must get none.
    const std::string defaultAcl = acl({{USER_OBJ, 7, NO_ID},
                                        {USER, 7, 65534},
                                        {GROUP_OBJ, 7, NO_ID},
                                        {MASK, 7, NO_ID},
                                        {OTHER, 5, NO_ID}});
    ASSERT_EQ(setxattr(dir.path().c_str(), "system.posix_acl_default", defaultAcl.data(),
                       defaultAcl.size(), 0),
              0)
        << strerror(errno);
    struct stat before;
    ASSERT_EQ(stat(nsys.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 0777, 0640u);
    struct stat beforeInp;
    ASSERT_EQ(stat(dir.file("EX_inp.csv").c_str(), &beforeInp), 0);
    const std::string storedAcl = attribute(nsys, "system.posix_acl_access");

    const RunResult r = runTarsolIn(dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(nsys), "old\n");
    EXPECT_NE(readFile(dir.file("EX_inp.csv")), "old\n");
    EXPECT_NE(readFile(dir.file("wisdom3.txt")), "old\n");
    EXPECT_EQ(attribute(nsys, "user.origin"), "lab");
    EXPECT_EQ(attribute(nsys, "system.posix_acl_access"), storedAcl);
    EXPECT_EQ(attribute(dir.file("wisdom3.txt"), "user.origin"), "lab");
    EXPECT_EQ(attribute(dir.file("EX_inp.csv"), "system.posix_acl_access"), "<none>");
    struct stat after;
    ASSERT_EQ(stat(nsys.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    ASSERT_EQ(stat(dir.file("EX_inp.csv").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, beforeInp.st_mode & 07777);
}

// The name of the results table is shown escaped where a run reports it, so that
// the escape sequences it holds do not act on the terminal.
TEST(FileRules, TableNameIsShownEscapedWhereItCannotBeWritten) {
    TempDir dir, cap;
    writeFile(dir.file("c.cfg"), smallConfig());
    const std::string table = "missing/\x1b[2Jt.csv";
    const RunResult r =
        runTarsolIn(dir.path(), cap.path(), {"-q", "-i", "c.cfg", "-p", "-r", table});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "\x1b[31mError - could not write file missing/\\x1b[2Jt.csv\x1b[0m\n");
}

}  // namespace
