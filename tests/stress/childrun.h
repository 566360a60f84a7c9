#pragma once

// Runs the kill harness's child (killchild.cpp) in a process group of its own, with or without the
// hook (killhook.cpp), and kills the whole group when told: after a given time, or at the n-th file
// operation of a kind through the hook.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenholt::stress {

struct ChildSpec {
    std::vector<std::string> arguments;     // after the program
    std::map<std::string, std::string> env; // set on top of this process's environment
    std::optional<std::string> hookRoot;    // load the hook, watching this folder
    std::optional<std::string> killAt;      // the hook's "<kind>:<n>:before|after"
    std::optional<double> killAfterSeconds; // SIGKILL to the group this long after the start
    double limitSeconds = 120;              // then it is killed and counts as hung
    std::string log;                        // standard output and error go here (appended)
};

struct ChildRun {
    bool killed = false; // ended by SIGKILL (ours or the hook's)
    bool hung = false;   // ran past its limit
    int exitCode = -1;   // when it exited
    double seconds = 0;
    std::map<std::string, long> counts; // the hook's operations by kind
    std::string phase;                  // the last step the child reported
    std::string lastOperation;          // the hook's last operation, "<kind> <n>"
};

ChildRun runChild(const std::string& program, const std::string& hookLibrary, const ChildSpec& spec);

} // namespace quenholt::stress
