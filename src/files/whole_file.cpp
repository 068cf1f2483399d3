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

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <streambuf>
#include <vector>

namespace {

bool unnamedAllowed = true;

// The temporary name that a signal ending the process removes first. It is kept in
// a plain array so that the handler reads nothing that may be half-changed.
char guardedName[PATH_MAX];
volatile std::sig_atomic_t guardActive = 0;
bool handlerInstalled[NSIG];

// Every signal whose default action ends the process (with or without a core file),
// the real-time signals among them.
std::vector<int> endingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                                SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                SIGPROF, SIGPOLL, SIGPWR,    SIGSYS};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
    return signals;
}

void setDefaultAction(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

extern "C" void removeGuardedThenEnd(int sig) {
    const int error = errno;
    if (guardActive) unlink(guardedName);
    // The handler replaced the default action only: restore it and let it end the
    // process once the handler returns (the signal is blocked until then).
    setDefaultAction(sig);
    raise(sig);
    errno = error;
}

// Covers name until releaseGuard(); false when another name is covered already or
// the name does not fit.
bool guard(const std::string& name) {
    if (guardActive || name.size() >= sizeof guardedName) return false;
    std::memcpy(guardedName, name.c_str(), name.size() + 1);
    guardActive = 1;
    static const std::vector<int> signals = endingSignals();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeGuardedThenEnd;
    sigemptyset(&action.sa_mask);
    for (const int sig : signals) sigaddset(&action.sa_mask, sig);
    for (const int sig : signals) {
        struct sigaction current;
        handlerInstalled[sig] = false;
        // A signal that is ignored or handled elsewhere keeps its action.
        if (sigaction(sig, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
            current.sa_handler != SIG_DFL) {
            continue;
        }
        handlerInstalled[sig] = sigaction(sig, &action, nullptr) == 0;
    }
    return true;
}

void releaseGuard() {
    for (int sig = 1; sig < NSIG; ++sig) {
        if (handlerInstalled[sig]) setDefaultAction(sig);
        handlerInstalled[sig] = false;
    }
    guardActive = 0;
}

std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// "<name>.<pid>.<six random letters or digits>" beside target, with <name> (the
// last part of target) shortened as far as the file system's limit on names needs.
std::string tempName(const std::string& target) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(8, '.');
    for (int i = 2; i < 8; ++i) suffix[i] = letters[pick(generator)];
    suffix.insert(1, std::to_string(getpid()));
    const std::size_t slash = target.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const long limit = pathconf(directoryOf(target).c_str(), _PC_NAME_MAX);
    const std::size_t room = static_cast<std::size_t>(limit > 0 ? limit : NAME_MAX);
    std::size_t keep = target.size() - start;
    if (keep + suffix.size() > room) {
        keep = room > suffix.size() ? room - suffix.size() : 0;
        // Not in the middle of a character of more than one byte (UTF-8).
        while (keep > 0 && (static_cast<unsigned char>(target[start + keep]) & 0xC0) == 0x80) {
            --keep;
        }
    }
    return target.substr(0, start + keep) + suffix;
}

// Opens path for writing with the given open() flags (O_WRONLY is added) without
// waiting for a reader: a FIFO that nobody reads fails at once (errno ENXIO). The
// descriptor returned blocks as usual; -1 on failure.
int openWithoutWaiting(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
// less the umask): unnamed where the file system allows it, otherwise under
// tempName(target), created exclusively (O_EXCL) and covered against the signals
// that end the process. Unless it was put in place, the file goes with the object.
class TempFile {
  public:
    explicit TempFile(const std::string& target) {
        // Linking an unnamed file in goes through /proc/self/fd.
        static const bool procFds = access("/proc/self/fd", X_OK) == 0;
        if (unnamedAllowed && procFds) {
            fd_ = open(directoryOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0) return;
        }
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            const std::string name = tempName(target);
            // Covered before it exists, so that no signal finds it uncovered.
            coverName(name);
            fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd_ < 0) {
                const int error = errno;
                dropName(false);
                if (error != EEXIST) break;
            }
        }
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        dropName(true);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool created() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Gives the file the name target: over whatever is there when replace is set,
    // else only when nothing is (errno EEXIST).
    bool putInPlace(const std::string& target, bool replace) {
        if (fd_ < 0) return false;
        const std::string unnamed = "/proc/self/fd/" + std::to_string(fd_);
        if (name_.empty() && !replace) {
            return linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) ==
                   0;
        }
        if (name_.empty()) {
            // No file system call both links a file in and replaces a name: a named
            // step in between, which exists only for these two calls.
            for (int attempt = 0; attempt < 100 && name_.empty(); ++attempt) {
                const std::string name = tempName(target);
                coverName(name);
                if (linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) !=
                    0) {
                    const int error = errno;
                    dropName(false);
                    if (error != EEXIST) return false;
                }
            }
            if (name_.empty()) return false;
        }
        if (!replace) return link(name_.c_str(), target.c_str()) == 0;
        if (std::rename(name_.c_str(), target.c_str()) != 0) return false;
        dropName(false);
        return true;
    }

  private:
    void coverName(const std::string& name) {
        name_ = name;
        covered_ = guard(name);
    }
    // Forgets the temporary name, removing the file under it when asked to.
    void dropName(bool remove) {
        const int error = errno;
        if (remove && !name_.empty()) unlink(name_.c_str());
        if (covered_) releaseGuard();
        covered_ = false;
        name_.clear();
        errno = error;
    }

    std::string name_;
    int fd_ = -1;
    bool covered_ = false;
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

// Adds text to the open descriptor fd, whole or not at all, and closes it. A regular
// file is locked against other processes adding to it meanwhile (flock), so that the
// length it is cut back to is its end before this text.
bool appendTo(int fd, const std::string& text) {
    struct stat info;
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular) flock(fd, LOCK_EX);
    const off_t length = regular && fstat(fd, &info) == 0 ? info.st_size : -1;
    bool ok = writeAll(fd, text.data(), text.size());
    int error = errno;
    if (!ok && length >= 0) ftruncate(fd, length);
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // ENOENT would read as a name that does not exist.
    if (!ok) errno = error == ENOENT ? EIO : error;
    return ok;
}

// Creates path with content unless a file is there (false with errno EEXIST).
bool createWhole(const std::string& path, const std::string& content) {
    const std::string target = followLinks(path);
    if (target.empty()) return false;
    int error = 0;
    {
        TempFile file(target);
        if (!file.created() || !writeAll(file.fd(), content.data(), content.size()) ||
            fsync(file.fd()) != 0) {
            return false;
        }
        if (file.putInPlace(target, false)) {
            syncDirectoryOf(target);
            return true;
        }
        error = errno;
    }
    errno = error;
    if (error == EEXIST) return false;
    // A file system without hard links: the file is created exclusively instead.
    const int fd = openWithoutWaiting(target, O_CREAT | O_EXCL | O_APPEND);
    if (fd < 0) return false;
    if (appendTo(fd, content)) return true;
    error = errno;
    unlink(target.c_str());
    errno = error;
    return false;
}

}  // namespace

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
    int error = 0;
    {
        TempFile file(target);
        if (file.created()) {
            if (exists && fchmod(file.fd(), info.st_mode & 0777) != 0) return false;
            // Content that does not fit, or does not reach storage, leaves the old file.
            if (!fillDescriptor(file.fd(), fill) || fsync(file.fd()) != 0) return false;
            if (file.putInPlace(target, true)) {
                syncDirectoryOf(target);
                return true;
            }
        }
        error = errno;
    }
    // This user may not make a file beside the file or give it the file's name (a
    // read-only directory, a sticky one of another user), or the name is a mount
    // point: an existing file is written in place instead.
    const bool refused = error == EACCES || error == EPERM || error == EBUSY || error == EXDEV;
    return exists && refused && writeInPlace(path, fill);
}

bool appendWhole(const std::string& path, const std::string& text, const std::string& start) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int fd = openWithoutWaiting(path, O_APPEND);
        if (fd >= 0) return appendTo(fd, text);
        if (errno != ENOENT) return false;
        if (createWhole(path, start + text)) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}
