// Follows a child process from one system call to the next (ptrace), so that a test
// can look at the files of a run at every step, or end the run at a chosen step.
// Only the thread that starts the program is followed: the threads it makes and the
// processes it forks run untraced.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarsol_test {

// A stop of the traced process at the entry of a system call or at its exit.
struct SyscallStop {
    bool entry;                  // else the exit
    unsigned long long nr;       // the call (at an exit: the call that returns)
    unsigned long long args[6];  // its arguments (at an exit: as the call was entered)
    long long rval;              // at an exit: what the call returned (-errno on failure)
};

// How a traced run ended.
struct TraceResult {
    // Why the run could not be traced here (it was killed then), else "".
    std::string untraceable;
    // The exit status, 128 + the signal that ended the run, or -1 when the run did
    // not end within its time limit and was killed.
    int status = -1;
};

// The name of a system call that a test may name in a message, else its number.
inline std::string syscallName(unsigned long long nr) {
    static const struct {
        long nr;
        const char* name;
    } known[] = {
        {SYS_openat, "openat"},
        {SYS_write, "write"},
        {SYS_close, "close"},
        {SYS_linkat, "linkat"},
        {SYS_renameat, "renameat"},
        {SYS_renameat2, "renameat2"},
        {SYS_unlinkat, "unlinkat"},
        {SYS_ftruncate, "ftruncate"},
        {SYS_fsync, "fsync"},
        {SYS_flock, "flock"},
#if defined(SYS_open)
        {SYS_open, "open"},
        {SYS_link, "link"},
        {SYS_rename, "rename"},
        {SYS_unlink, "unlink"},
#endif
    };
    for (const auto& k : known) {
        if (static_cast<unsigned long long>(k.nr) == nr) return k.name;
    }
    return "system call " + std::to_string(nr);
}

// Kills a process (SIGKILL) once a time limit has passed, unless it is cancelled
// before: a guard against a run that hangs, not a measure of its time.
class KillAfter {
  public:
    KillAfter(pid_t pid, std::chrono::seconds limit)
        : pidfd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))), pid_(pid) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!cancelled_.wait_for(lock, limit, [this] { return cancel_; })) {
                killed_ = true;
                // Through a pidfd the signal cannot reach another process that
                // took the number of a process already reaped.
                if (pidfd_ >= 0) {
                    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
                } else {
                    kill(pid_, SIGKILL);
                }
            }
        });
    }
    ~KillAfter() {
        cancel();
        if (pidfd_ >= 0) close(pidfd_);
    }
    KillAfter(const KillAfter&) = delete;
    KillAfter& operator=(const KillAfter&) = delete;

    // Stops the clock; true when the process had been killed before.
    bool cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cancel_ = true;
        }
        cancelled_.notify_all();
        if (watcher_.joinable()) watcher_.join();
        return killed_;
    }

  private:
    int pidfd_;
    pid_t pid_;
    std::mutex mutex_;
    std::condition_variable cancelled_;
    bool cancel_ = false;
    bool killed_ = false;
    std::thread watcher_;
};

// Follows pid, a child that asked to be traced (PTRACE_TRACEME) and has stopped at
// its exec, to its end: at every system call stop onStop is called while the process
// waits; once onStop returns false, the process goes on untraced (a signal that
// onStop sent it is then taken before it runs on). Signals that stop it are passed
// on. The process is killed after the time limit.
inline TraceResult traceSystemCalls(pid_t pid,
                                    const std::function<bool(const SyscallStop&)>& onStop,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    TraceResult result;
    KillAfter guard(pid, limit);
    const auto reap = [&](int wstatus) {
        const bool killed = guard.cancel();
        result.status = killed               ? -1
                        : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                             : 128 + WTERMSIG(wstatus);
        return result;
    };
    const auto refuse = [&](const std::string& why) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        guard.cancel();
        result.untraceable = why;
        return result;
    };
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid) return refuse("the run could not be waited for");
    if (!WIFSTOPPED(wstatus)) {
        // It ended before its exec: it could not ask to be traced.
        guard.cancel();
        result.untraceable = "the run cannot be traced here";
        return result;
    }
    if (ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
        return refuse("the run cannot be traced here");
    }
    SyscallStop stop = {};
    long pass = 0;  // the signal that stopped the process, passed on
    bool tracing = true;
    while (tracing) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, pass) != 0) break;
        pass = 0;
        if (waitpid(pid, &wstatus, 0) != pid) return refuse("the run could not be waited for");
        if (!WIFSTOPPED(wstatus)) return reap(wstatus);
        if (WSTOPSIG(wstatus) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(wstatus);
            continue;
        }
        struct __ptrace_syscall_info info;
        if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
            return refuse("no system call information from the tracer here");
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            stop.entry = true;
            stop.nr = info.entry.nr;
            for (int i = 0; i < 6; ++i) stop.args[i] = info.entry.args[i];
            stop.rval = 0;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
            stop.entry = false;
            stop.rval = info.exit.rval;
        } else {
            continue;
        }
        tracing = onStop(stop);
    }
    ptrace(PTRACE_DETACH, pid, nullptr, 0);
    if (waitpid(pid, &wstatus, 0) != pid) return refuse("the run could not be waited for");
    return reap(wstatus);
}

}  // namespace tarsol_test
