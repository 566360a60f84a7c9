#pragma once

// The updater's file operations on the real disk, except those a test tells to fail: root can
// write and delete anywhere, so such failures can't be set up for real.

#include "common/failure.h"
#include "self_update/bundlefiles.h"

#include <QFileInfo>
#include <QSet>
#include <QStringList>

namespace quenholt::test {

class ScriptedFiles : public BundleFiles {
public:
    QSet<QString> failingDeletes;     // paths whose deletion fails
    QSet<QString> failingRenamesFrom; // paths that can't be moved
    QSet<QString> failingFolders;     // folders where no folder can be made
    bool swapsNames = false;          // exchange() swaps; by default it can't, as on some volumes
    QStringList calls;                // every operation asked for, in order
    QString watched;                  // a path that must be there around every rename and exchange
    QStringList watchedMissing;       // the renames and exchanges before or after which it was not

    QCoro::Task<void> deleteAnything(QString path) override
    {
        calls.append(QStringLiteral("delete ") + path);
        if (failingDeletes.contains(path))
            throw FileSystemError("the test refuses to delete " + path.toStdString());
        co_await BundleFiles::deleteAnything(path);
    }

    QCoro::Task<void> rename(QString from, QString to) override
    {
        const QString call = QStringLiteral("rename ") + from + QStringLiteral(" to ") + to;
        calls.append(call);
        if (failingRenamesFrom.contains(from))
            throw FileSystemError("the test refuses to move " + from.toStdString());
        look(QStringLiteral("before ") + call);
        co_await BundleFiles::rename(from, to);
        look(QStringLiteral("after ") + call);
    }

    QCoro::Task<bool> exchange(QString a, QString b) override
    {
        const QString call = QStringLiteral("exchange ") + a + QStringLiteral(" and ") + b;
        calls.append(call);
        if (!swapsNames)
            co_return false;
        look(QStringLiteral("before ") + call);
        const bool swapped = co_await BundleFiles::exchange(a, b);
        look(QStringLiteral("after ") + call);
        co_return swapped;
    }

    QCoro::Task<QString> makeTemporaryFolder(QString folder, QString prefix) override
    {
        calls.append(QStringLiteral("make a folder in ") + folder);
        if (failingFolders.contains(folder))
            throw FileSystemError("the test refuses a new folder in " + folder.toStdString());
        co_return co_await BundleFiles::makeTemporaryFolder(folder, prefix);
    }

private:
    void look(const QString& moment)
    {
        if (!watched.isEmpty() && !QFileInfo::exists(watched))
            watchedMissing.append(moment);
    }
};

} // namespace quenholt::test
