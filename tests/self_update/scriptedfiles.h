#pragma once

// The updater's file operations on the real disk, except those a test tells to fail: root can
// write and delete anywhere, so such failures can't be set up for real.

#include "common/failure.h"
#include "self_update/bundlefiles.h"

#include <QSet>
#include <QStringList>

namespace quenholt::test {

class ScriptedFiles : public BundleFiles {
public:
    QSet<QString> failingDeletes;     // paths whose deletion fails
    QSet<QString> failingRenamesFrom; // paths that can't be moved
    QSet<QString> failingFolders;     // folders where no folder can be made
    QStringList calls;                // every operation asked for, in order

    QCoro::Task<void> deleteAnything(QString path) override
    {
        calls.append(QStringLiteral("delete ") + path);
        if (failingDeletes.contains(path))
            throw FileSystemError("the test refuses to delete " + path.toStdString());
        co_await BundleFiles::deleteAnything(path);
    }

    QCoro::Task<void> rename(QString from, QString to) override
    {
        calls.append(QStringLiteral("rename ") + from + QStringLiteral(" to ") + to);
        if (failingRenamesFrom.contains(from))
            throw FileSystemError("the test refuses to move " + from.toStdString());
        co_await BundleFiles::rename(from, to);
    }

    QCoro::Task<QString> makeTemporaryFolder(QString folder, QString prefix) override
    {
        calls.append(QStringLiteral("make a folder in ") + folder);
        if (failingFolders.contains(folder))
            throw FileSystemError("the test refuses a new folder in " + folder.toStdString());
        co_return co_await BundleFiles::makeTemporaryFolder(folder, prefix);
    }
};

} // namespace quenholt::test
