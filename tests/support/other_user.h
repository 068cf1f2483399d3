// Runs code as an unprivileged user, for the tests of what file permissions, the
// owner of a file and per-user limits do. As root that is user and group 65534,
// without supplementary groups, which a forked child becomes. A test first asks
// whether that user can run here (root may be unable to change user, in a user
// namespace or without the capability; the user must reach the program and the
// scratch directories) and skips with the reason when not.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace tarsol_test {

enum class Who {
    // A user whom file permissions and per-user limits bind: the current user when
    // it is not root, else user 65534.
    Unprivileged,
    // A user who owns none of the files the test makes: user 65534, whom only root
    // can become.
    Other,
};

class OtherUser {
  public:
    static constexpr uid_t kId = 65534;
    // The exit status of a child of run() that could not become the user.
    static constexpr int kCannotBecome = 125;

    // Finds out whether `who` can run here and reach a directory for scratch files
    // and, when one is given, program (through a copy in a fresh directory that
    // everyone may enter when it cannot reach the program where it is).
    explicit OtherUser(Who who, const std::string& program = "") : program_(program) {
        const bool root = geteuid() == 0;
        const std::string tmp = std::filesystem::temp_directory_path().string();
        if (!root) {
            if (who == Who::Other) {
                reason_ = "not root (uid " + std::to_string(geteuid()) +
                          "), so no other user can be taken on";
            }
            scratch_ = tmp;
            return;
        }
        switches_ = true;
        const std::vector<std::string> places = {tmp, "/tmp"};
        std::vector<std::string> paths = places;
        if (!program.empty()) paths.push_back(program);
        std::vector<int> errors;
        reason_ = probe(paths, &errors);
        if (!reason_.empty()) return;
        for (std::size_t i = 0; i < places.size() && scratch_.empty(); ++i) {
            if (errors[i] == 0) scratch_ = places[i];
        }
        if (scratch_.empty()) {
            reason_ = "user 65534 cannot reach " + tmp + " nor /tmp: " + std::strerror(errors[0]);
            return;
        }
        if (!program.empty() && errors.back() != 0) reason_ = copyProgram(errors.back());
    }
    ~OtherUser() {
        std::error_code ec;
        if (!copyDir_.empty()) std::filesystem::remove_all(copyDir_, ec);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    // Empty when the user can run here, else why not.
    const std::string& unavailable() const { return reason_; }
    // The path under which the user runs the program given.
    const std::string& program() const { return program_; }
    // A directory under which the user reaches the directories a test makes.
    const std::string& scratch() const { return scratch_; }

    // In a forked child: becomes the user (nothing to do when that is the current
    // one). False when that fails.
    bool become() const {
        return !switches_ || (setgroups(0, nullptr) == 0 && setgid(kId) == 0 && setuid(kId) == 0);
    }

    // Runs fn in a forked child as the user: the child's exit status (0 when fn
    // returns, kCannotBecome when it could not become the user), or 128 + the
    // signal that ended it.
    template <class Fn>
    int run(Fn&& fn) const {
        std::cout.flush();
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            if (!become()) std::_Exit(kCannotBecome);
            fn();
            std::_Exit(0);
        }
        int wstatus = 0;
        if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

  private:
    // Becomes the user in a forked child, which then tries to reach each of paths
    // (search or run it): what stopped the change of user, else empty and in
    // errors what access() gave for each path (0 when it reaches it).
    std::string probe(const std::vector<std::string>& paths, std::vector<int>* errors) const {
        int fds[2];
        if (pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
        std::cout.flush();
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            std::string report;
            if (setgroups(0, nullptr) != 0) {
                report = std::string("setgroups: ") + std::strerror(errno);
            } else if (setgid(kId) != 0) {
                report = std::string("setgid(65534): ") + std::strerror(errno);
            } else if (setuid(kId) != 0) {
                report = std::string("setuid(65534): ") + std::strerror(errno);
            }
            report += "\n";
            for (const std::string& p : paths) {
                report += std::to_string(access(p.c_str(), X_OK) == 0 ? 0 : errno) + "\n";
            }
            const bool written =
                write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
            std::_Exit(written ? 0 : 1);
        }
        close(fds[1]);
        std::string report;
        char buf[512];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int wstatus = 0;
        if (pid < 0 || waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) ||
            WEXITSTATUS(wstatus) != 0) {
            return "the child that was to become user 65534 failed";
        }
        std::istringstream lines(report);
        std::string failed;
        std::getline(lines, failed);
        if (!failed.empty()) return "root cannot become user 65534 here: " + failed;
        errors->clear();
        for (int e; lines >> e;) errors->push_back(e);
        if (errors->size() != paths.size()) return "the child that became user 65534 broke off";
        return "";
    }

    // Copies the program, which the user cannot reach (error), into a fresh
    // directory under /tmp that everyone may enter: empty when the user can run the
    // copy, else why not.
    std::string copyProgram(int error) {
        const std::string why = "user 65534 cannot reach " + program_ + " (" +
                                std::strerror(error) + ") nor a copy of it under /tmp: ";
        char dir[] = "/tmp/tarsol-user-XXXXXX";
        if (mkdtemp(dir) == nullptr) return why + "mkdtemp: " + std::strerror(errno);
        copyDir_ = dir;
        namespace fs = std::filesystem;
        const fs::perms open = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;
        const std::string copy = copyDir_ + "/" + fs::path(program_).filename().string();
        std::error_code ec;
        fs::permissions(copyDir_, open, ec);
        if (!ec) fs::copy_file(program_, copy, ec);
        if (!ec) fs::permissions(copy, open, ec);
        if (ec) return why + ec.message();
        std::vector<int> errors;
        const std::string failed = probe({copy}, &errors);
        if (!failed.empty()) return failed;
        if (errors.at(0) != 0) return why + std::strerror(errors[0]);
        program_ = copy;
        return "";
    }

    bool switches_ = false;
    std::string reason_;
    std::string program_;
    std::string scratch_;
    std::string copyDir_;  // of the program's copy
};

}  // namespace tarsol_test
