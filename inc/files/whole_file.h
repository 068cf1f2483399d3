// Files that a reader only ever finds whole. Result and wisdom files are written
// into a temporary file beside their final name and put in place in one step once
// they are complete and on storage, so two processes writing the same name, a
// process ended while writing, or a machine that stops right after a run never
// leave a file that mixes two contents or stops half-way. Lines added to a table
// go in whole or not at all.
//
// The temporary file has no name while it is written where the file system allows
// it (Linux O_TMPFILE); once complete it is linked in under a hidden temporary name
// ".tarsol-XXXXXX" beside the final name and at once renamed over it. Elsewhere it
// is written under such a name. The signals that a user or a batch system sends to
// end a job remove a temporary name that exists when they arrive, once
// removeTemporaryNamesOnSignals() has been called; SIGKILL cannot be caught and can
// leave one, as can the signals of a program's own faults (SIGSEGV …), SIGSTKFLT
// and the real-time signals.
#pragma once

#include <functional>
#include <ostream>
#include <string>

// Makes SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGPWR and SIGIO, where they still take their default action,
// first remove the temporary name that exists at that moment and then take their
// default action. Call once, at start.
void removeTemporaryNamesOnSignals();

// The name that path leads to once its symbolic links are followed, each relative to
// its link's directory: path itself when it is no link; it need not exist. Empty
// when the links loop or cannot be read. It only reads the links: whether the kernel
// would follow them is for the caller to ask (stat).
std::string followLinks(const std::string& path);

// Writes the file path so that it is only ever found whole: fill writes the content
// to the stream it is given (formatted as by any std::ostream, so as an ofstream
// would), which goes into a temporary file beside the file; once that is written
// and flushed to storage it is renamed over the file, and the directory is flushed
// too. Symbolic links are followed where the kernel follows them (not where
// fs.protected_symlinks forbids it; such a name is not written): the file they lead
// to is replaced and the links stay. An existing regular file keeps its owner,
// group, permission bits and extended attributes (its ACL among them); one that may
// not be written (access W_OK) is not replaced. Where the new file cannot be given
// the old one's owner, group or extended attributes, where this user may not make
// a file beside an existing file or give it the file's name (a read-only directory,
// a sticky one of another user), or where the name is a mount point, the file is
// written in place, opened under the name as given; fill may then be called a
// second time. A FIFO or character device under the name (/dev/stdout, a link to
// /dev/null) is written in place too, a FIFO only when a reader is waiting. A
// directory or other special file is left alone. False when the file was not
// written in full; then, unless it was being written in place, what was under the
// name is unchanged, and no temporary file is left. fill is called only when there
// is a file to write.
bool writeWholeFile(const std::string& path, const std::function<void(std::ostream&)>& fill);

// Adds text to the end of path in one write, so that the texts of processes adding
// to one file never mix, and whole or not at all: a regular file is locked (flock)
// while the text goes in, and when it cannot take all of it (a file size limit, a
// full disk) it is cut back to its length before and the result is false. The name
// is opened as given, so a pipe, a terminal or a link to a descriptor (/dev/stdout,
// /dev/fd/3) takes the text; a FIFO only when a reader is waiting. Where nothing is
// under the name (also behind a link the kernel follows), start and text are written
// into a temporary file that is then linked in under the name: a new file appears
// whole or not at all, and where another process made one first, that file takes
// the text. A file that already exists, even an empty one, takes text alone; no file
// is ever removed.
bool appendWhole(const std::string& path, const std::string& text, const std::string& start);

// Whether temporary files are unnamed where the file system allows it (the default)
// or always named, as on file systems without O_TMPFILE; for tests of both.
void useUnnamedTempFiles(bool use);
