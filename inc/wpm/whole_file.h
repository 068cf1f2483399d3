// Files that a reader only ever finds whole. Result and wisdom files are written
// under a temporary name beside their final name and put in place in one step once
// they are complete, so two processes writing the same name, or a process ended
// while writing, never leave a file that mixes two contents or stops half-way.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

// The name that path leads to once its symbolic links are followed: path itself when
// it is no link; it need not exist. Empty when the links loop or cannot be read.
std::string followLinks(const std::string& path);

// Opens path for writing with the given open() flags (O_WRONLY is added) without
// waiting for a reader: a FIFO that nobody reads fails at once (errno ENXIO). The
// descriptor returned blocks as usual; -1 on failure.
int openWithoutWaiting(const std::string& path, int flags);

// Writes the n bytes at data to fd: one write() call, continued only when the system
// takes fewer bytes. False when a call fails.
bool writeAll(int fd, const char* data, std::size_t n);

// A new, empty file "<target>.<pid>.<six random letters or digits>" in the directory
// of target, created exclusively (O_EXCL), with the mode of any new file (0666 less
// the umask). Unless it was renamed into place, the file is removed when the object
// goes, and also when SIGINT, SIGTERM or SIGHUP ends the process while it exists
// (for signals whose action is the default one; one file at a time is covered).
class TempFile {
  public:
    explicit TempFile(const std::string& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Whether the file was created; fd() is its descriptor until close().
    bool created() const { return !name_.empty(); }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }

    // Closes the descriptor; true when it was open and closed without error.
    bool close();
    // Renames the file over target, whatever target is.
    bool renameTo(const std::string& target);
    // Gives the file the further name target unless that name exists (then false with
    // errno EEXIST); the temporary name still goes with the object.
    bool linkTo(const std::string& target);

  private:
    std::string name_;
    int fd_ = -1;
    bool renamed_ = false;
    bool guarded_ = false;
};

// Writes the file path so that it is only ever found whole: fill writes the content
// to the stream it is given (formatted as by any std::ostream, so as an ofstream
// would), which goes into a TempFile beside the file; once that is written and
// closed it is renamed over the file. Symbolic links are followed: the file they
// lead to is replaced and the links stay. An existing regular file keeps its
// permission bits; one that may not be written (access W_OK) is not replaced. A
// FIFO or character device under the name (a link to /dev/null, say) is written in
// place, a FIFO only when a reader is waiting. A directory or other special file is
// left alone. False when the file was not written in full; then what was under the
// name is unchanged and no temporary file is left. fill is called only when there is
// a file to write.
bool writeWholeFile(const std::string& path, const std::function<void(std::ostream&)>& fill);
