// Whole-file writing through a temporary file beside the final name, and whole
// appends.
#include "files/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

const int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU};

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
            const std::string unnamed = "/proc/self/fd/" + std::to_string(fd_);
            const bool linked = name([&unnamed](const char* name) {
                return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0;
            });
            if (!linked) return false;
        }
        if (std::rename(name_.c_str(), target.c_str()) != 0) return false;
        name_.clear();
        clearPending();
        return true;
    }

  private:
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

// Opens the table path for adding text, made now (created) or as it is.
int openTable(const std::string& path, bool& created) {
    int fd = openWithoutWaiting(path, O_APPEND | O_CREAT | O_EXCL);
    created = fd >= 0;
    if (!created && errno == EEXIST) fd = openWithoutWaiting(path, O_APPEND);
    return fd;
}

// Opens the table path for adding text (openTable), locked against other processes
// adding to it (flock) when it is a regular file; -1 on failure. The directory is
// locked while the table is opened and locked, so that a table is locked by the
// process that made it before any other process can open it: the first text it
// takes is the one with start. Where the directory cannot be locked (not readable, a
// file system without such locks, no descriptor to spare) that order is not sure.
int openLocked(const std::string& path, bool& created) {
    int directory = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) flock(directory, LOCK_EX);
    int fd = openTable(path, created);
    if (fd < 0 && errno == EMFILE && directory >= 0) {
        ::close(directory);
        directory = -1;
        fd = openTable(path, created);
    }
    struct stat info;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) flock(fd, LOCK_EX);
    const int error = errno;
    if (directory >= 0) ::close(directory);
    errno = error;
    return fd;
}

// Adds text to fd, opened and locked by openLocked, whole or not at all, and closes
// it: a regular file that cannot take all of it is cut back to its length before; one
// that was made for this text (created) is removed again.
bool appendTo(int fd, const std::string& text, bool created, const std::string& path) {
    struct stat info;
    const off_t length = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? info.st_size : -1;
    bool ok = writeAll(fd, text.data(), text.size());
    if (!ok && length >= 0) {
        ftruncate(fd, length);
        if (created) unlink(path.c_str());
    }
    if (::close(fd) != 0) ok = false;
    return ok;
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
    struct stat info;
    const bool exists = stat(path.c_str(), &info) == 0;
    if (exists && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        return writeInPlace(path, fill);
    }
    // A directory or other special file is never replaced; nor is a file that could
    // not be written over.
    if (exists && (!S_ISREG(info.st_mode) || access(path.c_str(), W_OK) != 0)) return false;
    const std::string target = followLinks(path);
    if (target.empty()) return false;
    // Where this user may not make a file beside the file or give it the file's name
    // (a read-only directory, a sticky one of another user), or the name is a mount
    // point, an existing file is written in place instead; so is one whose owner or
    // group a new file cannot have.
    const auto refused = [] {
        return errno == EACCES || errno == EPERM || errno == EBUSY || errno == EXDEV;
    };
    bool inPlace = false;
    {
        TempFile file(target);
        if (!file.created()) {
            inPlace = refused();
        } else if (exists && !takeOver(file.fd(), info)) {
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
    // A symbolic link that leads to no file yet: the name it leads to becomes the table.
    std::string name = path;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) &&
        stat(path.c_str(), &info) != 0) {
        name = followLinks(path);
        if (name.empty()) return false;
    }
    bool created = false;
    const int fd = openLocked(name, created);
    return fd >= 0 && appendTo(fd, created ? start + text : text, created, name);
}
