/*
 * Kills a child program at a chosen moment, looks at what the kill left on disk, then runs the
 * child again and checks that the work is finished. Both kill-point functions lay out fresh
 * folders in their slot, run the child under the hook, compare a scan of the disk with the
 * expected trees, and repeat with runs that are not killed. The clean runs take the same path
 * without a kill and demand the final state at once. Results go into one Figures object under its
 * lock, so several threads can add to it, but a slot's folders are emptied by whichever call uses
 * them, so a slot serves one call at a time.
 */
#include "killpoints.h"

#include "common/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace quenholt::stress {

namespace {

const QString indexName = QStringLiteral(".installed.json");
const QString lockName = QStringLiteral(".launcher.lock");
const QString bundleName = QStringLiteral("Quenholt Launcher.app");

// Holds the lock for the whole change, so that counts which belong together go in together. The
// change must not call figures.note(): that takes the same non-recursive mutex and would deadlock.
// This is why the callers write their notes first and pass in totals they have already worked out.
void Figures_add(Figures& figures, const std::function<void(Figures&)>& change)
{
    std::lock_guard guard(figures.lock);
    change(figures);
}

// The entries of the installed index that vouch for bytes other than those on disk: the recorded
// time is the file's, so the installer would take the file as the recorded content unread.
int falseVouchesIn(const QString& folder, const Tree& found, Figures& figures)
{
    // No index means no claims, hence zero. Whether an index has to be there is for checkConverged
    // to decide, since a kill may come before one is written.
    const auto index = found.find(indexName);
    if (index == found.end())
        return 0;
    QFile file(folder + u'/' + indexName);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    Json json;
    try {
        json = parseJson(file.readAll());
    } catch (const std::exception&) {
        return 0; // unreadable: the installer takes it as empty
    }
    if (!json.is_object() || !json.contains("files") || !json["files"].is_object())
        return 0;
    int wrong = 0;
    for (const auto& [path, member] : json["files"].items()) {
        const auto file = found.find(QString::fromStdString(path));
        // Entries for absent files, or without a usable time and hash, vouch for nothing on disk.
        // The types are tested here because the get calls below stand outside the try block and
        // would throw on a mismatch.
        if (file == found.end() || !member.is_object() || !member.contains("modified") ||
            !member["modified"].is_number_integer() || !member.contains("sha256") || !member["sha256"].is_string())
            continue;
        // Both halves are needed. With 5000 recorded and 5000 on disk, a different hash is a false
        // vouch; with 4000 recorded, the times already disagree and the entry is not counted,
        // whatever its hash.
        if (member["modified"].get<std::int64_t>() == file->second.modifiedMs &&
            QString::fromStdString(member["sha256"].get<std::string>()) != file->second.sha256) {
            ++wrong;
            figures.note(QStringLiteral("the index vouches for other bytes of %1").arg(file->first));
        }
    }
    return wrong;
}

// Entry's comparison leaves out the modification time, so a file written just now still equals the
// release's. A path the release does not have gives false.
bool sameAs(const Entry& found, const Tree& release, const QString& path)
{
    const auto it = release.find(path);
    return it != release.end() && it->second == found;
}

// After a kill: every file at a path of either release holds A's content, B's, or is absent.
void checkAfterKill(const QString& folder, const Scenario& scenario, Figures& figures, const QString& what)
{
    const Tree found = scanTree(folder);
    int wrong = 0;
    // The loop goes over what was found, so an absent file is never an error here. Each file is
    // judged alone: a folder with some of A's files and some of B's passes, while a file at a path
    // that neither release has counts as wrong.
    for (const auto& [path, entry] : found) {
        if (path.endsWith(QLatin1String(".part")) || path == indexName || path == indexName + QLatin1String(".tmp") ||
            path == lockName)
            continue; // not final paths: work in progress, the installer's records
        if (!sameAs(entry, scenario.releaseA, path) && !sameAs(entry, scenario.releaseB, path)) {
            ++wrong;
            figures.note(what + QStringLiteral(": %1 holds neither release's content").arg(path));
        }
    }
    const int vouches = falseVouchesIn(folder, found, figures);
    Figures_add(figures, [&](Figures& f) {
        f.wrongFiles += wrong;
        f.falseVouches += vouches;
    });
}

// After the run that finishes the work: the folder is release B, with nothing else but the index,
// which vouches only for what is there.
bool checkConverged(const QString& folder, const Scenario& scenario, Figures& figures, const QString& what)
{
    const Tree found = scanTree(folder);
    bool equal = true;
    int left = 0;
    // Two passes are needed for equality: this one finds files of B that are missing or differ,
    // the next finds files that B does not have.
    for (const auto& [path, entry] : scenario.releaseB) {
        const auto it = found.find(path);
        if (it == found.end() || !(it->second == entry)) {
            equal = false;
            figures.note(what + QStringLiteral(": %1 is not release B's").arg(path));
        }
    }
    for (const auto& [path, entry] : found) {
        // Only the index is excused here. Partial files, the lock and the temporary index, which
        // checkAfterKill passes over, count as left behind once the work should be finished.
        if (scenario.releaseB.count(path) || path == indexName)
            continue;
        ++left;
        figures.note(what + QStringLiteral(": %1 was left behind").arg(path));
    }
    if (!found.count(indexName)) {
        equal = false;
        figures.note(what + QStringLiteral(": no installed index"));
    }
    const int vouches = falseVouchesIn(folder, found, figures);
    // However many files differ, a folder adds at most one to notConverged, while leftovers grows
    // by the file. One differing file and two stray partial files add 1 and 2.
    Figures_add(figures, [&](Figures& f) {
        f.notConverged += equal ? 0 : 1;
        f.leftovers += left;
        f.falseVouches += vouches;
    });
    return equal && left == 0 && vouches == 0;
}

// The state lies beside the game folder and not in it, so scans of the game folder do not meet it
// and count it as left behind.
std::vector<std::string> gameArguments(const Scenario& scenario, const Slot& slot)
{
    return {"game",
            "--folder",
            QDir(slot.folder).filePath(QStringLiteral("game")).toStdString(),
            "--state",
            QDir(slot.folder).filePath(QStringLiteral("state")).toStdString(),
            "--root-a",
            slot.rootA.toStdString(),
            "--root-b",
            slot.rootB.toStdString(),
            "--key",
            scenario.key.toStdString()};
}

// The hook root and kill moment are not set here. gameCleanRun sets the root, runKilled sets both,
// and the run after a kill uses the spec as it is.
ChildSpec gameSpec(const Scenario& scenario, const Slot& slot)
{
    ChildSpec spec;
    spec.arguments = gameArguments(scenario, slot);
    // The throw-away accounts' tokens reach the child through its environment, never its arguments.
    spec.env = {{"QUENHOLT_STRESS_TOKEN_A", scenario.tokenA.toStdString()},
                {"QUENHOLT_STRESS_TOKEN_B", scenario.tokenB.toStdString()}};
    spec.log = QDir(slot.folder).filePath(QStringLiteral("child.log")).toStdString();
    return spec;
}

// Folder and state go together, so that a run does not start with the state of an earlier one in
// the same slot. The child's log stays.
void freshGameFolder(const Slot& slot)
{
    removeFolder(QDir(slot.folder).filePath(QStringLiteral("game")));
    QFile::remove(QDir(slot.folder).filePath(QStringLiteral("state")));
}

QString where(const ChildRun& run)
{
    // Cuts the operation at its first space, so that kills at the same kind of operation share one
    // key in Figures::where. Phase "update" with operation "rename x y" gives "update after
    // rename"; without a space, find gives npos and the whole text is kept. An empty phase reads
    // "start".
    const std::string operation = run.lastOperation.substr(0, run.lastOperation.find(' '));
    return QString::fromStdString((run.phase.empty() ? std::string("start") : run.phase) +
                                  (operation.empty() ? std::string() : " after " + operation));
}

// The launcher's folder after a kill and the next start: one whole bundle, old or new, and nothing
// else beside it.
bool checkLauncher(const QString& applications, const Scenario& scenario, Figures& figures, const QString& what,
                   bool mustBeNew)
{
    const QString app = applications + u'/' + bundleName;
    const QStringList beside =
        QDir(applications).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // A missing bundle becomes an empty tree, which then fails the comparison like any other wrong
    // bundle and is told apart only in the note.
    const Tree found = QFileInfo::exists(app) ? scanTree(app) : Tree();
    const bool whole = found == scenario.launcherB || (!mustBeNew && found == scenario.launcherA);
    if (!whole)
        figures.note(what + (found.empty() ? QStringLiteral(": no launcher bundle")
                                           : QStringLiteral(": the launcher bundle is neither the old nor the new")));
    if (beside != QStringList{bundleName})
        figures.note(what + QStringLiteral(": beside the launcher: ") + beside.join(QStringLiteral(", ")));
    // Takes the bundle off the count only if it is there: the bundle and two strays give 3 - 1 =
    // 2, one stray without a bundle gives 1 - 0 = 1.
    const int left = int(beside.size()) - (beside.contains(bundleName) ? 1 : 0);
    Figures_add(figures, [&](Figures& f) {
        // After the update has run again, only the new bundle will do.
        (mustBeNew ? f.notConverged : f.noWholeLauncher) += whole ? 0 : 1;
        f.leftovers += left;
    });
    return whole && left == 0;
}

// Applications and home both lie inside the sandbox, so a hook watching the sandbox covers both,
// and removing it clears both. The child's log is kept outside.
struct SwapPlaces {
    QString sandbox;
    QString applications;
    QString home;
};

SwapPlaces swapPlaces(const Slot& slot)
{
    const QString sandbox = QDir(slot.folder).filePath(QStringLiteral("swap"));
    return {sandbox, sandbox + QStringLiteral("/Applications"), sandbox + QStringLiteral("/home")};
}

// Mode is the child's first argument: "swap" runs the self-update, "start" the launcher's next
// start. Both get the same places, so a start finds what the swap before it left.
ChildSpec swapSpec(const Scenario& scenario, const Slot& slot, const char* mode)
{
    const SwapPlaces places = swapPlaces(slot);
    ChildSpec spec;
    spec.arguments = {mode,
                      "--app",
                      (places.applications + u'/' + bundleName).toStdString(),
                      "--home",
                      places.home.toStdString(),
                      "--root",
                      scenario.launcherRoot.toStdString(),
                      "--key",
                      scenario.key.toStdString()};
    spec.log = QDir(slot.folder).filePath(QStringLiteral("child.log")).toStdString();
    return spec;
}

bool freshSandbox(const Scenario& scenario, const Slot& slot)
{
    const SwapPlaces places = swapPlaces(slot);
    removeFolder(places.sandbox);
    // The order matters: the copy needs its parent folder to exist, and && stops at the first step
    // that fails.
    return QDir().mkpath(places.applications) && QDir().mkpath(places.home) &&
           copyFolder(scenario.bundleA, places.applications + u'/' + bundleName);
}

// The exit code counts only for a child that ended by itself; a killed or hung one has not ended
// well, whatever the code says.
bool endedWell(const ChildRun& run)
{
    return !run.killed && !run.hung && run.exitCode == 0;
}

// Runs the child with the hook watching `root`, to be killed at `point`; nothing, counted as missed,
// when it ended before its moment came.
std::optional<ChildRun> runKilled(const Scenario& scenario, ChildSpec spec, const QString& root, const KillPoint& point,
                                  Figures& figures)
{
    spec.hookRoot = root.toStdString();
    spec.killAt = point.atOperation;
    spec.killAfterSeconds = point.afterSeconds;
    ChildRun killed = runChild(scenario.child, scenario.hook, spec);
    // A hung child also gives nothing and counts as missed. Callers return on that before they
    // raise killPoints, so no point is in both figures.
    if (killed.killed && !killed.hung)
        return killed;
    Figures_add(figures, [](Figures& f) { ++f.missed; });
    return std::nullopt;
}

// One of the two moments must be set, as the time is read without a test when there is no
// operation. A time of 1.5 reads "at 1.500 s"; an operation is given as written.
QString describe(const KillPoint& point)
{
    return point.atOperation ? QString::fromStdString(*point.atOperation)
                             : QStringLiteral("at %1 s").arg(*point.afterSeconds, 0, 'f', 3);
}

} // namespace

void Figures::note(const QString& text)
{
    std::lock_guard guard(lock);
    // Later notes are dropped so that a run with many failures keeps a bounded log. The counts are
    // kept apart and go on rising.
    if (notes.size() < 200)
        notes.append(text);
}

// The caller's `run` is filled in even when the result is false. The hook root is set but no kill
// moment, so the hook watches the same folder as in a kill run.
bool gameCleanRun(const Scenario& scenario, const Slot& slot, ChildRun& run, Figures& figures)
{
    freshGameFolder(slot);
    ChildSpec spec = gameSpec(scenario, slot);
    spec.hookRoot = QDir(slot.folder).filePath(QStringLiteral("game")).toStdString();
    run = runChild(scenario.child, scenario.hook, spec);
    if (!endedWell(run)) {
        figures.note(QStringLiteral("a run without a kill failed; see %1").arg(QString::fromStdString(spec.log)));
        return false;
    }
    return checkConverged(QDir(slot.folder).filePath(QStringLiteral("game")), scenario, figures,
                          QStringLiteral("clean run"));
}

void gameKillPoint(const Scenario& scenario, const Slot& slot, const KillPoint& point, std::int64_t clean,
                   Figures& figures)
{
    freshGameFolder(slot);
    const QString folder = QDir(slot.folder).filePath(QStringLiteral("game"));
    // Read before the first run, so that the difference taken at the end covers the killed run and
    // the one after it.
    const std::int64_t bytesBefore = slot.bytesFetched();
    const std::optional<ChildRun> killed = runKilled(scenario, gameSpec(scenario, slot), folder, point, figures);
    if (!killed)
        return;
    const QString what = describe(point);
    const QString at = (point.atOperation ? QStringLiteral("targeted, ") : QStringLiteral("timed, ")) + where(*killed);
    // Must come before the next run, which changes the folder and would hide what the kill left.
    checkAfterKill(folder, scenario, figures, what);

    const ChildRun after = runChild(scenario.child, scenario.hook, gameSpec(scenario, slot));
    if (!endedWell(after))
        figures.note(what + QStringLiteral(": the run after the kill failed"));
    checkConverged(folder, scenario, figures, what);
    const std::int64_t fetched = slot.bytesFetched() - bytesBefore;
    Figures_add(figures, [&](Figures& f) {
        ++f.killPoints;
        ++f.where[at.toStdString()];
        f.failedConverging += endedWell(after) ? 0 : 1;
        // With 1000 bytes for a clean run, 600 fetched before the kill and 700 after it, this adds
        // 1300 - 1000 = 300.
        f.bytesAgain += fetched - clean;
    });
}

bool swapCleanRun(const Scenario& scenario, const Slot& slot, ChildRun& run, Figures& figures)
{
    if (!freshSandbox(scenario, slot)) {
        figures.note(QStringLiteral("cannot lay out the launcher's folders"));
        return false;
    }
    ChildSpec spec = swapSpec(scenario, slot, "swap");
    spec.hookRoot = swapPlaces(slot).sandbox.toStdString();
    run = runChild(scenario.child, scenario.hook, spec);
    // The start belongs to a complete update, so the folder is checked only after it. It runs even
    // if the swap failed, and then the result is false either way.
    const ChildRun start = runChild(scenario.child, scenario.hook, swapSpec(scenario, slot, "start"));
    if (!endedWell(run) || !endedWell(start)) {
        figures.note(
            QStringLiteral("a self-update without a kill failed; see %1").arg(QString::fromStdString(spec.log)));
        return false;
    }
    return checkLauncher(swapPlaces(slot).applications, scenario, figures, QStringLiteral("clean self-update"), true);
}

void swapKillPoint(const Scenario& scenario, const Slot& slot, const KillPoint& point, Figures& figures)
{
    if (!freshSandbox(scenario, slot)) {
        figures.note(QStringLiteral("cannot lay out the launcher's folders"));
        return;
    }
    const SwapPlaces places = swapPlaces(slot);
    const std::optional<ChildRun> killed =
        runKilled(scenario, swapSpec(scenario, slot, "swap"), places.sandbox, point, figures);
    if (!killed)
        return;
    const QString what = QStringLiteral("self-update ") + describe(point);
    const QString at = QStringLiteral("self-update, ") + where(*killed);

    // The next start: only a launcher that is there can start, and it cleans up what the kill left.
    const bool there = QFileInfo::exists(places.applications + u'/' + bundleName);
    // With no bundle there is nothing to start, and the default ChildRun only fills the place:
    // each later use of it is guarded by `there`.
    const ChildRun start =
        there ? runChild(scenario.child, scenario.hook, swapSpec(scenario, slot, "start")) : ChildRun{};
    if (there && !endedWell(start))
        figures.note(what + QStringLiteral(": the next start's clean-up failed"));
    // Either bundle will do here, because the kill may have come before or after the exchange.
    // This has to be judged before the update runs again and puts the new one in place.
    checkLauncher(places.applications, scenario, figures, what, false);

    // And the update once more, to its end.
    const ChildRun again = runChild(scenario.child, scenario.hook, swapSpec(scenario, slot, "swap"));
    const ChildRun restart = runChild(scenario.child, scenario.hook, swapSpec(scenario, slot, "start"));
    const bool converged = endedWell(again) && endedWell(restart);
    if (!converged)
        figures.note(what + QStringLiteral(": the self-update after the kill failed"));
    checkLauncher(places.applications, scenario, figures, what + QStringLiteral(" then again"), true);
    Figures_add(figures, [&](Figures& f) {
        ++f.killPoints;
        ++f.where[at.toStdString()];
        // A missing bundle is not counted here for the start that could not happen; checkLauncher
        // has already put it in noWholeLauncher. A start that ran and failed counts even if the
        // second update went well.
        f.failedConverging += converged && (!there || endedWell(start)) ? 0 : 1;
    });
}

} // namespace quenholt::stress
