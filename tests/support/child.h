// Runs a piece of code in a forked child process and collects its exit status
// and what it wrote on standard output, for testing paths that end the process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace tarsol_test {

struct ChildResult {
    int status = -1;  // exit status, or -1 when the child did not exit normally
    std::string out;  // everything the child wrote on standard output
};

template <class Fn>
ChildResult runInChild(Fn&& fn) {
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        fn();
        std::cout.flush();
        std::fflush(stdout);
        std::_Exit(0);
    }
    close(fds[1]);
    ChildResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    return result;
}

}  // namespace tarsol_test
