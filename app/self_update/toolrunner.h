#pragma once

// The system tools the self-updater needs: unpacking the release archive, checking the unpacked
// bundle's code signature, reading its property list, copying it beside the installed bundle, and
// starting the installed bundle. Each system has its own runner behind this one seam.

#include "platform/systemtool.h"
#include "signing/releasesignature.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace quenholt {

class ToolRunner {
public:
    virtual ~ToolRunner() = default;

    // The runner of the system this launcher is built for. `releaseKey` is the release-signing key the
    // bundle's code signature is checked with where this system's check takes one (on macOS the
    // system's own check decides).
    static std::shared_ptr<ToolRunner> forThisSystem(QString releaseKey = ReleaseSignature::builtInKey());

    // Unpacks `archive` into the existing, empty folder `folder`, keeping the bundle's attributes.
    // False when the tool fails or the archive is refused. Fails with ToolStartError when a tool
    // cannot be started (the same holds for every job below).
    virtual QCoro::Task<bool> unpack(QString archive, QString folder) = 0;
    // Whether the bundle's code signature is valid.
    virtual QCoro::Task<bool> verifySignature(QString bundle) = 0;
    // The value of `key` in the property list `file` as the tool prints it; none when the tool
    // fails (the file or the key is missing, the value is not a simple one).
    virtual QCoro::Task<std::optional<QString>> plistValue(QString file, QString key) = 0;
    // Copies the bundle `from` to the free place `to`. False when the copy failed.
    virtual QCoro::Task<bool> copyBundle(QString from, QString to) = 0;
    // Starts the bundle as a new, detached process; the launcher does not wait for it.
    virtual void openBundle(QString bundle) = 0;
};

// Runs `program` with `arguments` directly (no shell), waits for it and gives its exit status and
// standard output. Fails with ToolStartError when the program cannot be started.
QCoro::Task<ToolOutput> runProcess(QString program, QStringList arguments);

// Starts `program` with `arguments` directly as a detached process with no standard streams kept.
// False when it cannot be started.
bool startDetachedProcess(const QString& program, const QStringList& arguments);

// macOS: ditto, codesign, plutil and open.
class MacToolRunner : public ToolRunner {
public:
    // "ditto -x -k <archive> <folder>"
    QCoro::Task<bool> unpack(QString archive, QString folder) override;
    // "codesign --verify --deep --strict <bundle>"
    QCoro::Task<bool> verifySignature(QString bundle) override;
    // "plutil -extract <key> raw -o - <file>": its standard output when it exits with 0
    QCoro::Task<std::optional<QString>> plistValue(QString file, QString key) override;
    // "ditto <from> <to>"
    QCoro::Task<bool> copyBundle(QString from, QString to) override;
    // "open -n <bundle>", detached
    void openBundle(QString bundle) override;

protected:
    // How a tool is run and how a detached one is started (a test records the command lines here).
    virtual QCoro::Task<ToolOutput> run(QString program, QStringList arguments);
    // False when the program cannot be started.
    virtual bool startDetached(QString program, QStringList arguments);

private:
    QCoro::Task<bool> succeeds(QString program, QStringList arguments);
};

} // namespace quenholt
