#pragma once

// The parts of the outside world the launcher's controller reaches through an interface, so that a
// test can put its own in: time (stopwatches and repeating timers), the start of the game's process
// and the folder picker. The platform (folders, opening folders and links, folder protection) is
// LauncherPlatform, and the secure store is SecureStore; both are interfaces of their own libraries.

#include <QProcessEnvironment>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenholt {

// A stopwatch that can be paused: elapsed() counts only the time it ran.
class Stopwatch {
public:
    virtual ~Stopwatch() = default;
    // Runs on from the time shown; starting a running stopwatch changes nothing.
    virtual void start() = 0;
    // Pauses at the time shown; stopping a stopped stopwatch changes nothing.
    virtual void stop() = 0;
    // Back to zero, keeping whether it runs.
    virtual void reset() = 0;
    virtual std::chrono::microseconds elapsed() const = 0;
};

// A periodic timer: it runs its tick every period until it is destroyed.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

// Where the controller's stopwatches and timers come from.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    // A new stopwatch, stopped at zero.
    virtual std::unique_ptr<Stopwatch> stopwatch() = 0;
    // A new timer that runs `tick` on this thread every `period`, first after one period.
    virtual std::unique_ptr<RepeatingTimer> every(std::chrono::milliseconds period, std::function<void()> tick) = 0;
};

// Tells the screen that a change step of a part of the controller ended: the screen draws again.
using Redraw = std::function<void()>;

// The system's clock and Qt's timers.
std::shared_ptr<TimeSource> realTime();

// What starting the game's process needs.
struct GameStart {
    QString program;       // absolute path, started without arguments
    QString workingFolder; // the game folder
    QProcessEnvironment environment;
};

// How starting a process went: its id once it started; otherwise none, and why, as the system said.
struct ProcessStart {
    std::optional<qint64> processId;
    QString problem;
};

// Starts a program as an independent process: no pipes to the launcher, not waited for.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // The process id once the process has started; none when the system refused to start it.
    virtual ProcessStart startDetached(const GameStart& start) = 0;
};

std::shared_ptr<ProcessStarter> realProcessStarter();

// The system's folder-picker dialog (folders only, one at a time).
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The picked folder; none when the player cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString startFolder, QString confirmText) = 0;
};

} // namespace quenholt
