/*
 * Starts a program with a prepared environment and follows it through a pipe until it has ended
 * and the pipe is drained. Lines arriving on the pipe are sorted by takeLines into the phase, the
 * counts and the last operation of the ChildRun. The child leads its own process group, so each
 * kill is sent to the negative pid and reaches its helpers too. The exit status is turned into the
 * result only after the loop.
 */
#include "childrun.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenholt::stress {

namespace {

// The descriptor the child reports on (the hook and the child's own steps).
constexpr int reportDescriptor = 3;

// The names include the equals sign, so only whole variable names match. An inherited LD_PRELOAD
// is dropped as well, which leaves the one added for the hook as the only one taken from here.
bool isProxyVariable(const std::string& entry)
{
    for (const char* name : {"http_proxy=", "HTTP_PROXY=", "https_proxy=", "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY=",
                             "no_proxy=", "NO_PROXY=", "LD_PRELOAD="}) {
        if (entry.rfind(name, 0) == 0)
            return true;
    }
    return false;
}

// A read may end in the middle of a line, so the unfinished rest stays in `pending` for the next
// call. "phase plan-A" sets the phase to plan-A; any other first word counts as an operation kind,
// and a line without a space is skipped.
void takeLines(std::string& pending, ChildRun& run)
{
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string first = line.substr(0, space);
        if (first == "phase") {
            run.phase = line.substr(space + 1);
        } else {
            ++run.counts[first];
            run.lastOperation = line;
        }
    }
}

} // namespace

ChildRun runChild(const std::string& program, const std::string& hookLibrary, const ChildSpec& spec)
{
    int report[2];
    // Close-on-exec keeps the pipe's original descriptors out of the started program, which gets
    // only the copy made for it at reportDescriptor.
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    // A larger buffer, 1 MiB, makes it less likely that the child waits on a full pipe. The result
    // is ignored because the default size works too.
    fcntl(report[0], F_SETPIPE_SZ, 1 << 20);

    // Loopback only: no proxy comes between, and only the child gets the hook.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!isProxyVariable(*entry))
            environment.emplace_back(*entry);
    }
    for (const auto& [name, value] : spec.env)
        environment.push_back(name + "=" + value);
    environment.push_back("QUENHOLT_STRESS_EVENTS=" + std::to_string(reportDescriptor));
    if (spec.hookRoot) {
        environment.push_back("LD_PRELOAD=" + hookLibrary);
        environment.push_back("QUENHOLT_KILLHOOK_ROOT=" + *spec.hookRoot);
        environment.push_back("QUENHOLT_KILLHOOK_FD=" + std::to_string(reportDescriptor));
        if (spec.killAt)
            environment.push_back("QUENHOLT_KILLHOOK_AT=" + *spec.killAt);
    }
    // The pointers refer into `environment`, so they are collected only once it is complete; a
    // later push_back could move the strings.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments{program};
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, spec.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order, so standard error is duplicated only after standard output points
    // to the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, report[1], reportDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0); // a group of its own: killed as a whole
    pid_t pid = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process held the write end, read would never report the end of the pipe.
    close(report[1]);
    // posix_spawn returns the error number itself and does not promise to set errno.
    if (failed != 0) {
        close(report[0]);
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }

    ChildRun run;
    std::string pending;
    bool open = true;
    int status = 0;
    bool ended = false;
    bool sent = false;
    const auto elapsed = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    // The child's end alone is not enough: its last reports may still be in the pipe.
    while (!ended || open) {
        if (open) {
            pollfd wait{report[0], POLLIN, 0};
            poll(&wait, 1, 1);
            char buffer[4096];
            const ssize_t n = read(report[0], buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, std::size_t(n));
            else if (n == 0)
                open = false; // every writer is gone
            takeLines(pending, run);
        } else {
            usleep(1000);
        }
        siginfo_t exited{};
        // WNOWAIT leaves the ended child unreaped, so its pid, and with it the group number,
        // cannot be reused before the kill below. The zeroed si_pid tells "nothing yet" from a
        // real end, as waitid returns 0 for both.
        if (!ended && waitid(P_PID, id_t(pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 && exited.si_pid == pid) {
            ended = true;
            run.seconds = elapsed();
            kill(-pid, SIGKILL); // a tool it left running goes with it, before its group can be reused
            waitpid(pid, &status, 0);
        }
        // Tested before the limit, so when both times have passed the planned kill wins and the
        // run does not count as hung. `sent` keeps either kill from being repeated.
        if (!ended && !sent && spec.killAfterSeconds && elapsed() >= *spec.killAfterSeconds) {
            kill(-pid, SIGKILL);
            sent = true;
        }
        if (!ended && !sent && elapsed() >= spec.limitSeconds) {
            kill(-pid, SIGKILL);
            sent = true;
            run.hung = true;
        }
    }
    close(report[0]);
    // The clean-up kill above cannot show up here, because the child's status was already fixed
    // when it was sent.
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace quenholt::stress
