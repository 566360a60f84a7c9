#pragma once

// Turning a folder of files into a published release: blobs by SHA-256 (files and binary deltas
// against the previous release), the signed manifest and the latest pointer.

#include "installer/manifest.h"
#include "platform/launcherplatform.h"
#include "publish/progress.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace quenholt::publish {

struct ReleaseOptions {
    QString keyFile; // PEM private key
    QString from;    // the folder whose files make the release
    QString to;      // the release root
    QString version;
    QString executable; // path of the game's executable inside `from`, "/"-separated
    QString channel = QStringLiteral("game");
    QString platform = QString::fromLatin1(systemName);
    // A release root (this one too) whose latest release the new one gets binary deltas against; empty
    // for none.
    QString previous;
    // Launcher releases: the oldest launcher version that may go on running, named in latest.json
    // beside the version (the pointer is written once, whole).
    std::optional<QString> minimum;
    // Encodings beside the deltas (compressed files, patches of other kinds); off: deltas only.
    bool encodings = true;
};

// What makeDeltas made for one file and what the manifest offers, for the publisher's report.
struct FileChoice {
    QString path;
    qint64 size = 0;
    std::map<QString, qint64> made; // "delta", "zstd", "zstd-patch", "sadiff", "lzma-patch" -> the size made
    QString offered;                // what a player with the previous version fetches: one of those, or "whole"
    QString fresh;                  // what a player without it fetches: "zstd" or "whole"
};

struct ReleaseSummary {
    int files = 0;
    qint64 bytes = 0;      // total length of the release's files
    int blobsWritten = 0;  // new blobs stored
    int blobsPresent = 0;  // blobs that were already there and intact
    int blobsRepaired = 0; // damaged blobs that were replaced
    int deltas = 0;        // files the manifest offers a delta for
    qint64 deltaBytes = 0; // the length of those deltas together
    int encodings = 0;     // encodings the manifest offers
    qint64 encodingBytes = 0;
    std::vector<FileChoice> choices; // per changed or compressed file, what was made and offered
    bool unchanged = false;          // the version was already published with the same content: nothing was written
    QString latestVersion;           // what latest.json names afterwards
};

// A regular file of the folder being published.
struct SourceFile {
    QString path;         // relative to the folder, "/"-separated
    QString absolutePath; // where it is read from
    qint64 size = 0;
    QString sha256;                         // filled once the file is hashed
    bool executable = false;                // the owner-execute bit is set
    std::optional<PatchDelta> delta;        // against the previous release, when there is one
    std::vector<PatchEncoding> encodings{}; // other ways to get it, in the order the manifest lists them
};

// Every regular file under `folder`, sorted by path in the byte order of its UTF-8 text. Refuses, with
// PublishError, symbolic links, anything that is neither a folder nor a regular file, and names that
// are not UTF-8. The hashes are left empty.
std::vector<SourceFile> listReleaseFiles(const QString& folder);

// Whether `version` can name a release: not empty, and nothing that would change what the manifest's
// file name or address means ("/", "\", "..", "?", "#", "%", control characters).
bool isPublishableVersion(const QString& version);

// The manifest of a release as compact UTF-8 JSON, the exact bytes that are signed.
QByteArray manifestBytes(const QString& version, const QString& channel, const QString& platform,
                         const QString& executable, const std::vector<SourceFile>& files);

// Publishes the folder `options.from` as version `options.version` into the release root
// `options.to`: blobs first (files and deltas), then "manifests/<version>.json" with its ".sig", then
// "latest.json". With `options.previous`, files that the previous release has at the same path with
// other content get binary deltas (see releasedeltas.h); the previous manifest must verify with this
// release's key.
//
// A version already published with the same content succeeds without writing anything (it only
// completes what an interrupted run left out); with other content it fails with PublishError, as
// does every refusal. The content is the files (paths, sizes, hashes, flags), the executable, channel
// and platform: the deltas are a way of delivering it. So a signed version keeps the deltas it was
// published with, whatever `options.previous` gives now (in the same root that is the version itself
// once it is the latest); a delta blob it names that is missing or damaged is stored again when this
// run made the same delta, and refused otherwise. A manifest left unsigned by an interrupted run is
// replaced when it differs from this run's only in its deltas. Nothing is written before the checks
// have passed and every delta has been made.
ReleaseSummary publishRelease(const ReleaseOptions& options, const ProgressFn& progress = {});

} // namespace quenholt::publish
