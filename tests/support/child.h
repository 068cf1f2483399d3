// Runs a piece of code in a forked child process and hands back its exit status and
// everything it wrote to standard output, so that code which ends the process can be
// tested for its messages and status.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

struct ChildResult {
    int status;  // exit status, or -signal when the child was killed by a signal
    std::string out;
};

template <class Body>
ChildResult runInChild(Body body) {
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) return {-1000, "pipe failed"};
    const pid_t pid = fork();
    if (pid < 0) return {-1001, "fork failed"};
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        std::cout.flush();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(got));
    close(fds[0]);
    int raw = 0;
    waitpid(pid, &raw, 0);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    return {status, out};
}
