#pragma once

// Binary deltas of a new release against the release published before it: for each file that the
// previous release has at the same path with other content, a delta that rebuilds the new content
// from the old, offered in the manifest when it saves enough.

#include "installer/manifest.h"
#include "publish/progress.h"
#include "publish/release.h"

#include <QString>

#include <map>
#include <vector>

namespace quenholt::publish {

// The release a new one is made against, as its signed manifest describes it.
struct PreviousRelease {
    QString root;                       // the release root it lies in
    QString version;                    // what that root's latest.json names
    std::map<QString, PatchFile> files; // by path
};

// Follows latest.json in `root` to the manifest it names and checks it: its signature must verify with
// `publicKey` (the public half of the key the new release is signed with), the launcher's own manifest
// reader must accept it, its version must be the one latest.json names, its channel and platform those
// of the new release, and no path may be listed twice. Fails with PublishError; reads nothing but
// latest.json, the manifest and its signature.
PreviousRelease readPreviousRelease(const QString& root, const QString& publicKey, const QString& channel,
                                    const QString& platform);

// Whether a delta of `deltaSize` bytes is worth offering for a file of `fileSize` bytes: only when it
// is at most nine tenths of the file. Below that saving the player gains little, and pays for it with
// the work of rebuilding the file and, when that fails, with downloading the whole file as well.
bool isWorthADelta(qint64 deltaSize, qint64 fileSize);

// Deltas and encodings made by makeDeltas, by their SHA-256: the scratch file that holds each one's bytes.
using MadeDeltas = std::map<QString, QString>;

struct DeltaOptions {
    // Encodings beside the delta: a compressed form of every file (where it saves at least 3%) and,
    // against the previous version, the smallest patch where it beats the delta, the compressed form
    // and the file. Off: deltas only.
    bool encodings = true;
    int threads = 0; // files made at once; 0: one per core, as memory allows
    std::vector<FileChoice>* report = nullptr;
};

// Whether a compressed form of `compressedSize` bytes is worth offering for a file of `fileSize`
// bytes: when it saves at least 3%.
bool isWorthCompressing(qint64 compressedSize, qint64 fileSize);

// Whether a file that the fastest zstd level makes `fastestSize` bytes of is worth compressing at a
// higher level: when that saves at least 1%.
bool isWorthProbing(qint64 fastestSize, qint64 fileSize);

// Gives a delta to each file of `files` (hashed) whose path `previous` also has with other content,
// when neither version is larger than the launcher applies deltas to (UpdatePlan::largestDeltaTarget)
// and the delta is worth offering (isWorthADelta), and, with `options.encodings`, the encodings that
// option names (`previous` may then be null: compressed forms only). Files are worked on in parallel.
// Each delta is made with verifiedDelta, which applies it with the launcher's own applier, and each
// encoding is decoded with the launcher's own decoder into a scratch file and must give the file;
// every one is written into the folder `scratch` under its SHA-256. Fails with PublishError when an
// old file's blob in the previous root is missing or damaged, when a new file changed since it was
// hashed, or when a delta or encoding does not rebuild its file.
MadeDeltas makeDeltas(std::vector<SourceFile>& files, const PreviousRelease* previous, const QString& scratch,
                      const ProgressFn& progress = {}, const DeltaOptions& options = {});

} // namespace quenholt::publish
