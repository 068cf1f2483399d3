// Whole-file writing through a temporary file beside the final name, and whole
// appends.
#include "files/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <streambuf>
#include <vector>

namespace {

bool unnamedAllowed = true;

// The temporary name that exists now, for the signal handler: a plain array that is
// only changed while namePending is false.
char pendingName[PATH_MAX];
std::atomic<bool> namePending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

const int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                              SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR,  SIGIO};

extern "C" void removePendingName(int sig) {
    const int error = errno;
    if (namePending.load()) unlink(pendingName);
    // The handler was installed with SA_RESETHAND: the default action is back, and
    // ends the process once the handler returns.
    raise(sig);
    errno = error;
}

// Records name as the one to remove on an ending signal; false when it does not fit.
bool recordPending(const std::string& name) {
    if (name.size() >= sizeof pendingName) return false;
    std::memcpy(pendingName, name.c_str(), name.size() + 1);
    namePending.store(true);
    return true;
}

void clearPending() {
    namePending.store(false);
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "<directory>/.tarsol-" and six random letters or digits.
std::string hiddenName(const std::string& directory) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = directory + "/.tarsol-";
    for (int i = 0; i < 6; ++i) name += letters[pick(generator)];
    return name;
}

// Opens path for writing with the given open() flags (O_WRONLY is added; a file it
// creates gets 0666 less the umask) without waiting for a reader: a FIFO that nobody
// reads fails at once (errno ENXIO). The descriptor returned blocks as usual; -1 on
// failure.
int openWithoutWaiting(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Writes the n bytes at data to fd: one write() call, continued only when the system
// takes fewer bytes. False when a call fails.
bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = write(fd, data, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        n -= static_cast<std::size_t>(written);
    }
    return true;
}

// Flushes the directory that holds path, so that a name it was given lasts. A
// failure leaves the earlier name, whose file is whole too: it is not reported.
void syncDirectoryOf(const std::string& path) {
    const int fd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

// A new, empty file in the directory of target with the mode of any new file (0666
// less the umask): unnamed where the file system allows it, otherwise under a hidden
// name (hiddenName). Unless it was put in place, the file goes with the object.
class TempFile {
  public:
    explicit TempFile(const std::string& target) : directory_(directoryOf(target)) {
        // Linking an unnamed file in goes through /proc/self/fd.
        static const bool procFds = access("/proc/self/fd", X_OK) == 0;
        if (unnamedAllowed && procFds) {
            fd_ = open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
        }
        name([this](const char* name) {
            fd_ = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            return fd_ >= 0;
        });
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) {
            const int error = errno;
            unlink(name_.c_str());
            clearPending();
            errno = error;
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool created() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Gives the file the name target, over whatever is there.
    bool replace(const std::string& target) {
        if (name_.empty()) {
            // No file system call both links a file in and replaces a name: a named
            // step in between, which exists only for these two calls.
            const bool linked = name([this](const char* name) { return linkUnnamed(name) == 0; });
            if (!linked) return false;
        }
        if (std::rename(name_.c_str(), target.c_str()) != 0) return false;
        name_.clear();
        clearPending();
        return true;
    }

    // Gives the file the name target where no file has it; false (errno EEXIST) where
    // one has. The file keeps no other name.
    bool link(const std::string& target) {
        if (name_.empty()) return linkUnnamed(target.c_str()) == 0;
        return ::link(name_.c_str(), target.c_str()) == 0;
    }

  private:
    int linkUnnamed(const char* name) const {
        const std::string unnamed = "/proc/self/fd/" + std::to_string(fd_);
        return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW);
    }

    // Finds a hidden name in the directory that make(name) can create; the name is
    // recorded for the signal handler before it exists, so that no signal finds it
    // unrecorded.
    template <class Make>
    bool name(const Make& make) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = hiddenName(directory_);
            const bool recorded = recordPending(name);
            if (make(name.c_str())) {
                name_ = name;
                return true;
            }
            const int error = errno;
            if (recorded) clearPending();
            errno = error;
            if (error != EEXIST) return false;
        }
        return false;
    }

    std::string directory_;
    std::string name_;
    int fd_ = -1;
};

// Output stream buffer over a file descriptor; a failed write fails the stream.
class DescriptorBuffer : public std::streambuf {
  public:
    explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(1 << 16) { reset(); }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
        if (n == 0) return true;
        const bool ok = writeAll(fd_, pbase(), n);
        reset();
        return ok;
    }
    void reset() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }

    int fd_;
    // On the heap: a stack frame this large would look like a change of stack to a
    // memory checker.
    std::vector<char> buffer_;
};

// Runs fill on a stream into fd; true when everything reached the descriptor.
bool fillDescriptor(int fd, const std::function<void(std::ostream&)>& fill) {
    DescriptorBuffer buffer(fd);
    std::ostream out(&buffer);
    fill(out);
    out.flush();
    return out.good();
}

// Writes the file under path as it is: a FIFO or character device, or a regular file
// that cannot be replaced (truncated first).
bool writeInPlace(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    struct stat info;
    const int fd = openWithoutWaiting(path, O_TRUNC);
    if (fd < 0) return false;
    bool ok = fstat(fd, &info) == 0 &&
              (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISREG(info.st_mode));
    if (ok) ok = fillDescriptor(fd, fill);
    return ::close(fd) == 0 && ok;
}

// Gives the temporary file fd the owner, group and permission bits of the file
// described by old; false when they cannot be given.
bool takeOver(int fd, const struct stat& old) {
    struct stat info;
    if (fstat(fd, &info) != 0) return false;
    if ((info.st_uid != old.st_uid || info.st_gid != old.st_gid) &&
        fchown(fd, old.st_uid, old.st_gid) != 0) {
        return false;
    }
    return fchmod(fd, old.st_mode & 0777) == 0;
}

// Reads a list or value of extended attributes through get(buffer, size), which
// answers as listxattr and getxattr do: true with the bytes in text, or with none
// (absent) where the file or its file system has none; false when it fails.
template <class Get>
bool readAttributes(const Get& get, std::string& text, bool& absent) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        absent = size < 0 && (errno == ENODATA || errno == ENOTSUP);
        if (size < 0) return absent;
        text.resize(static_cast<std::size_t>(size));
        const ssize_t n = size == 0 ? 0 : get(text.data(), text.size());
        if (n >= 0) {
            text.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;  // it grew in between: read it again
    }
}

// The names in a list of extended attributes.
std::vector<std::string> attributeNames(const std::string& list) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find('\0', at);
        names.push_back(list.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return names;
}

// Gives the temporary file fd the extended attributes of the file path (its ACL
// among them) and no others; false when they cannot be given.
bool keepAttributes(const std::string& path, int fd) {
    std::string theirs, ours;
    bool none = false;
    if (!readAttributes([&](char* b, std::size_t n) { return llistxattr(path.c_str(), b, n); },
                        theirs, none) ||
        !readAttributes([&](char* b, std::size_t n) { return flistxattr(fd, b, n); }, ours, none)) {
        return false;
    }
    const std::vector<std::string> kept = attributeNames(theirs);
    for (const std::string& name : attributeNames(ours)) {
        if (std::find(kept.begin(), kept.end(), name) == kept.end() &&
            fremovexattr(fd, name.c_str()) != 0) {
            return false;
        }
    }
    for (const std::string& name : kept) {
        std::string value, current;
        bool missing = false, unset = false;
        const char* n = name.c_str();
        if (!readAttributes(
                [&](char* b, std::size_t size) { return lgetxattr(path.c_str(), n, b, size); },
                value, missing)) {
            return false;
        }
        if (missing) continue;  // removed since it was listed
        if (!readAttributes([&](char* b, std::size_t size) { return fgetxattr(fd, n, b, size); },
                            current, unset)) {
            return false;
        }
        if (!unset && current == value) continue;
        if (fsetxattr(fd, n, value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

// The name under which to write the file that path leads to, once the kernel has
// followed its links to it (stat or open found the file, or found nothing behind
// them): path itself where it is no symbolic link, else the name its links lead to
// (followLinks). A link the kernel refuses to follow (fs.protected_symlinks) is never
// followed here: the kernel is asked again once the link is read, for a link that
// appeared in between. Empty when the name cannot be had.
std::string nameToWrite(const std::string& path) {
    const std::string target = followLinks(path);
    struct stat info;
    if (target != path && stat(path.c_str(), &info) != 0 && errno != ENOENT) return "";
    return target;
}

// Adds text to the table open on fd, whole or not at all, and closes it: a regular
// file is locked against other processes adding to it (flock) and, when it cannot
// take all of the text, cut back to its length before.
bool appendTo(int fd, const std::string& text) {
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) flock(fd, LOCK_EX);
    const off_t length = regular && fstat(fd, &info) == 0 ? info.st_size : -1;
    bool ok = writeAll(fd, text.data(), text.size());
    if (!ok && length >= 0) ftruncate(fd, length);
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Makes the file target with content, whole: written and flushed to storage in a
// temporary file that is then linked in under the name. False where that fails;
// errno is EEXIST where a file has the name already.
bool linkWhole(const std::string& target, const std::string& content) {
    TempFile file(target);
    if (!file.created() || !writeAll(file.fd(), content.data(), content.size()) ||
        fsync(file.fd()) != 0 || !file.link(target)) {
        return false;
    }
    syncDirectoryOf(target);
    return true;
}

}  // namespace

void removeTemporaryNamesOnSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removePendingName;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndingSignals) sigaddset(&action.sa_mask, sig);
    for (const int sig : kEndingSignals) {
        struct sigaction current;
        // A signal that is ignored (nohup) or handled elsewhere keeps its action.
        if (sigaction(sig, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
            current.sa_handler == SIG_DFL) {
            sigaction(sig, &action, nullptr);
        }
    }
}

std::string followLinks(const std::string& path) {
    std::string name = path;
    // As many links as the system itself follows in one path (ELOOP beyond).
    for (int hop = 0; hop <= 40; ++hop) {
        struct stat info;
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return name;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = readlink(name.c_str(), link.data(), link.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= link.size()) return "";
        link.resize(static_cast<std::size_t>(n));
        const std::size_t slash = name.rfind('/');
        name = (link[0] == '/' || slash == std::string::npos) ? link
                                                              : name.substr(0, slash + 1) + link;
    }
    return "";
}

void useUnnamedTempFiles(bool use) {
    unnamedAllowed = use;
}

bool writeWholeFile(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    // The kernel follows the links of the name; a name it refuses to follow, or cannot
    // look at, is not written.
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (!exists && errno != ENOENT) return false;
    if (exists && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        return writeInPlace(path, fill);
    }
    // A directory or other special file is never replaced; nor is a file that could
    // not be written over.
    if (exists && (!S_ISREG(info.st_mode) || access(path.c_str(), W_OK) != 0)) return false;
    const std::string target = nameToWrite(path);
    if (target.empty()) return false;
    // Where this user may not make a file beside the file or give it the file's name
    // (a read-only directory, a sticky one of another user), or the name is a mount
    // point, an existing file is written in place instead; so is one whose owner,
    // group or extended attributes (an ACL) a new file cannot have.
    const auto refused = [] {
        return errno == EACCES || errno == EPERM || errno == EBUSY || errno == EXDEV;
    };
    bool inPlace = false;
    {
        TempFile file(target);
        if (!file.created()) {
            inPlace = refused();
        } else if (exists && (!takeOver(file.fd(), info) || !keepAttributes(target, file.fd()))) {
            inPlace = true;
        } else {
            // Content that does not fit, or does not reach storage, leaves the old file.
            if (!fillDescriptor(file.fd(), fill) || fsync(file.fd()) != 0) return false;
            if (file.replace(target)) {
                syncDirectoryOf(target);
                return true;
            }
            inPlace = refused();
        }
    }
    return exists && inPlace && writeInPlace(path, fill);
}

bool appendWhole(const std::string& path, const std::string& text, const std::string& start) {
    // A table that is there takes the text; where there is none (also behind a link
    // the kernel follows), the header and the text are linked in whole as a new one,
    // unless another run made it first.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = openWithoutWaiting(path, O_APPEND);
        if (fd >= 0) return appendTo(fd, text);
        if (errno != ENOENT) return false;
        const std::string target = nameToWrite(path);
        if (target.empty()) return false;
        if (linkWhole(target, start + text)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}
