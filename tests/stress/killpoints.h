#pragma once

// One kill point of the kill harness, from the fresh folder to the last check, and the figures they
// add up to.

#include "childrun.h"
#include "stressfiles.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace quenholt::stress {

// Where the child is killed: after a time, or at the n-th operation of a kind through the hook.
struct KillPoint {
    std::optional<double> afterSeconds;
    std::optional<std::string> atOperation; // "<kind>:<n>:before|after"
};

// What every kill point of a run shares; read-only once the kill points run.
struct Scenario {
    std::string child; // the child program
    std::string hook;  // the hook library
    QString key;       // the release-signing public key
    // The game: release roots A and B as each slot reaches them, the tokens, the expected trees.
    QString tokenA;
    QString tokenB;
    Tree releaseA;
    Tree releaseB;
    QString versionB;
    // The launcher: its release root, and the two bundles.
    QString launcherRoot;
    QString bundleA; // the installed launcher's folder, copied for each kill point
    Tree launcherA;
    Tree launcherB;
};

// One slot: a folder of its own, and the service's release roots through links of its own.
struct Slot {
    QString folder;
    QString rootA;
    QString rootB;
    std::function<std::int64_t()> bytesFetched; // by clients through the slot's links so far
};

struct Figures {
    std::mutex lock;
    int killPoints = 0;
    int missed = 0;                   // the child ended before its moment came
    int wrongFiles = 0;               // a final path held neither its old nor its new content
    int falseVouches = 0;             // the index vouched for other bytes than those on disk
    int failedConverging = 0;         // the run after the kill did not end well in one go
    int notConverged = 0;             // afterwards the folder was not the release
    int leftovers = 0;                // files left behind by then (partial, lock, temporary)
    int noWholeLauncher = 0;          // after the next start: no bundle, or one that is neither
    std::int64_t bytesAgain = 0;      // fetched over a kill point's runs minus a clean run's
    std::map<std::string, int> where; // kill points by step and operation
    QStringList notes;                // what went wrong, for the log
    void note(const QString& text);
};

// A kill during the game's install of A and update to B, then the run that must finish it. `clean`:
// the bytes a run without a kill fetches. Adds to `figures`.
void gameKillPoint(const Scenario& scenario, const Slot& slot, const KillPoint& point, std::int64_t clean,
                   Figures& figures);

// A kill during the launcher's self-update, then the next start, then the update again.
void swapKillPoint(const Scenario& scenario, const Slot& slot, const KillPoint& point, Figures& figures);

// A run without a kill; false with a note when it did not end well or left another folder than B.
bool gameCleanRun(const Scenario& scenario, const Slot& slot, ChildRun& run, Figures& figures);
bool swapCleanRun(const Scenario& scenario, const Slot& slot, ChildRun& run, Figures& figures);

} // namespace quenholt::stress
