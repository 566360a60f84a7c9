#pragma once

// Checking a published release root the way the launcher reads it.

#include "platform/launcherplatform.h"
#include "publish/progress.h"

#include <QString>
#include <QStringList>

namespace quenholt::publish {

struct CheckOptions {
    QString root;
    QString key; // the public key text the launcher is built with
    QString channel = QStringLiteral("game");
    QString platform = QString::fromLatin1(systemName);
};

struct CheckReport {
    QStringList problems; // one line each, empty when the release is sound
    QString version;
    int files = 0;
    int blobs = 0; // distinct blobs checked, deltas included
    qint64 bytes = 0;
    int deltas = 0;
    int encodings = 0; // of the kinds the launcher knows

    bool ok() const { return problems.isEmpty(); }
    // "ok: ..." with the counts
    QString summary() const;
};

// Follows latest.json to the manifest, checks its signature with `options.key`, the manifest's shape
// (types, sizes, hashes, paths, the executable, channel, platform and version), and that every blob
// and delta it names is present with the right length and SHA-256. Reports every problem it finds
// rather than stopping at the first, except where nothing further can be read.
CheckReport checkRelease(const CheckOptions& options, const ProgressFn& progress = {});

} // namespace quenholt::publish
