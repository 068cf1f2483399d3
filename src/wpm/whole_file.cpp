// Whole-file writing through a temporary file beside the final name.
#include "wpm/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <streambuf>
#include <vector>

namespace {

// The temporary file that a signal ending the process removes first. The name is
// kept in a plain array so that the handler reads nothing that may be half-changed.
char guardedName[PATH_MAX];
volatile std::sig_atomic_t guardActive = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
bool handlerInstalled[kSignalCount];

extern "C" void removeGuardedThenEnd(int sig) {
    if (guardActive) unlink(guardedName);
    // The handler replaced the default action only: restore it and let it end the
    // process once the handler returns (the signal is blocked until then).
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    raise(sig);
}

// Covers name until releaseGuard(); false when another file is covered already or
// the name does not fit.
bool guard(const std::string& name) {
    if (guardActive || name.size() >= sizeof guardedName) return false;
    std::memcpy(guardedName, name.c_str(), name.size() + 1);
    guardActive = 1;
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current;
        handlerInstalled[i] = false;
        // A signal that is ignored or handled elsewhere keeps its action.
        if (sigaction(kEndingSignals[i], nullptr, &current) != 0 ||
            (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
            continue;
        }
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = removeGuardedThenEnd;
        sigemptyset(&action.sa_mask);
        for (const int other : kEndingSignals) sigaddset(&action.sa_mask, other);
        handlerInstalled[i] = sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
    return true;
}

void releaseGuard() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (!handlerInstalled[i]) continue;
        struct sigaction dfl;
        std::memset(&dfl, 0, sizeof dfl);
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(kEndingSignals[i], &dfl, nullptr);
        handlerInstalled[i] = false;
    }
    guardActive = 0;
}

std::string randomSuffix() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix) c = letters[pick(generator)];
    return suffix;
}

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

// A FIFO or character device is written as it is: there is no file to replace.
bool writeInPlace(const std::string& target, const std::function<void(std::ostream&)>& fill) {
    const int fd = openWithoutWaiting(target, O_NOCTTY);
    if (fd < 0) return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    if (ok) ok = fillDescriptor(fd, fill);
    return ::close(fd) == 0 && ok;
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
        if (link[0] == '/' || slash == std::string::npos) {
            name = link;
        } else {
            name = name.substr(0, slash + 1) + link;
        }
    }
    return "";
}

int openWithoutWaiting(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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

TempFile::TempFile(const std::string& target) {
    const std::string stem = target + "." + std::to_string(getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = stem + randomSuffix();
        // Guarded before it exists, so that no signal finds it unguarded.
        guarded_ = guard(name);
        fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            name_ = name;
            return;
        }
        const int error = errno;
        if (guarded_) releaseGuard();
        guarded_ = false;
        if (error != EEXIST) return;
    }
}

TempFile::~TempFile() {
    close();
    if (created() && !renamed_) unlink(name_.c_str());
    if (guarded_) releaseGuard();
}

bool TempFile::close() {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) == 0;
}

bool TempFile::renameTo(const std::string& target) {
    renamed_ = created() && std::rename(name_.c_str(), target.c_str()) == 0;
    return renamed_;
}

bool TempFile::linkTo(const std::string& target) {
    return created() && link(name_.c_str(), target.c_str()) == 0;
}

bool writeWholeFile(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    const std::string target = followLinks(path);
    if (target.empty()) return false;
    struct stat info;
    const bool exists = stat(target.c_str(), &info) == 0;
    if (exists && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        return writeInPlace(target, fill);
    }
    // A directory or other special file is never replaced; nor is a file that could
    // not be written over.
    if (exists && (!S_ISREG(info.st_mode) || access(target.c_str(), W_OK) != 0)) return false;
    TempFile file(target);
    if (!file.created()) return false;
    if (exists && fchmod(file.fd(), info.st_mode & 0777) != 0) return false;
    const bool filled = fillDescriptor(file.fd(), fill);
    return file.close() && filled && file.renameTo(target);
}
