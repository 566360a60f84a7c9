/*
 * Judges archive entry names, unpacked trees and signed bundles, and answers each with yes or no.
 * Both tree walks share linkStaysInside but measure links against different roots: the top-level
 * entry in one, the whole bundle in the other. For a bundle, the signature over the list's bytes
 * is verified first, then those bytes are parsed, then the files on disk are matched against the
 * list in both directions. The walks use the error_code forms of std::filesystem, and an error in
 * them gives false.
 */
#include "self_update/bundlecheck.h"

#include "common/failure.h"
#include "common/json.h"
#include "common/log.h"
#include "common/sha256.h"
#include "self_update/log.h"
#include "signing/releasesignature.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <filesystem>
#include <system_error>

namespace quenholt {

namespace fs = std::filesystem;

namespace {

// On these systems fs::path holds raw bytes, so names go through Qt's file name encoding here and
// back through qPath.
fs::path fsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString qPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

// `parts` with "." dropped and ".." folding the part before it; false when a ".." would climb above
// the start.
bool folded(const QStringList& parts, QStringList& result)
{
    // With an empty `result`, "a/./b/../c" becomes a, c, while "a/../.." returns false at the
    // second "..". The caller must pass `result` empty, because parts are added to what it already
    // holds.
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (result.isEmpty())
                return false;
            result.removeLast();
            continue;
        }
        result.append(part);
    }
    return true;
}

bool isInsideOrSame(const QString& path, const QString& folder)
{
    // The added "/" keeps "/x/App2" from counting as inside "/x/App".
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The bytes of a regular file that is not a link; nothing when it isn't one or can't be read.
std::optional<QByteArray> regularFileBytes(const QString& path)
{
    std::error_code error;
    if (fs::symlink_status(fsPath(path), error).type() != fs::file_type::regular || error)
        return std::nullopt;
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = in.readAll();
    // readAll() returns whatever it got, even after a failure, so only the file's error state
    // tells a cut-off read from a full one.
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// The "files" member of CodeResources.json: path -> SHA-256; nothing when it has another shape.
std::optional<QHash<QString, QString>> listedFiles(const QByteArray& resources)
{
    try {
        const Json document = parseJson(resources);
        const Json& files = requireObject(requireMember(requireObject(document, "the code resources"), "files"),
                                          "the code resources' files");
        QHash<QString, QString> result;
        for (const auto& [name, hash] : files.items()) {
            const QString path = toQString(name);
            // Listed paths follow the rule for archive names. A trailing "/" is allowed there for
            // folders but refused here, since only regular files are listed. One bad entry
            // discards the whole list.
            if (!hash.is_string() || !isSafeArchiveName(path) || path.endsWith(QLatin1Char('/')))
                return std::nullopt;
            result.insert(path, toQString(hash.get<std::string>()));
        }
        return result;
    } catch (const Failure& caught) {
        logCaught(selfUpdateLog, "reading a bundle's file list", caught);
        return std::nullopt;
    }
}

} // namespace

bool isSafeArchiveName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    // "a/b/" splits into "a", "b" and "", and the last is dropped; "a//b" keeps its empty part in
    // the middle and is refused below.
    QStringList parts = name.split(QLatin1Char('/'));
    if (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast(); // a folder entry
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

bool linkStaysInside(const QString& root, const QString& link)
{
    std::error_code error;
    const fs::path target = fs::read_symlink(fsPath(link), error);
    if (error)
        return false;
    const QString targetText = qPath(target);
    // An absolute target is refused even when it names a place inside the root.
    if (targetText.isEmpty() || targetText.startsWith(QLatin1Char('/')))
        return false;

    // By the text: the target read from the folder that holds the link, relative to the root.
    const QString relativeLink = qPath(fsPath(link).lexically_relative(fsPath(root)));
    if (relativeLink.isEmpty() || relativeLink == QLatin1String(".") || relativeLink.startsWith(QLatin1String("..")))
        return false; // the link is not inside the root
    // A link "Versions/Current" leaves "Versions" as the folder to start from. The target "A" then
    // folds to Versions/A, while "../../x" climbs above the root and fails.
    QStringList from = relativeLink.split(QLatin1Char('/'));
    from.removeLast();
    QStringList where;
    if (!folded(from + targetText.split(QLatin1Char('/')), where))
        return false;

    // Where it really leads through other links on the way, as far as the path exists (a link to
    // "." followed by ".." leads above the folder that holds it, whatever the text says).
    const fs::path real = fs::weakly_canonical(fsPath(link).parent_path() / target, error);
    if (error)
        return false;
    // The root is resolved too: if it is itself reached through a link, its given path would not
    // be a prefix of the resolved target.
    const fs::path realRoot = fs::canonical(fsPath(root), error);
    return !error && isInsideOrSame(qPath(real), qPath(realRoot));
}

bool isSafeUnpackedTree(const QString& folder)
{
    std::error_code error;
    fs::directory_iterator top(fsPath(folder), error);
    for (; !error && top != fs::directory_iterator(); top.increment(error)) {
        const fs::file_type type = top->symlink_status(error).type();
        if (error || type == fs::file_type::symlink)
            return false;
        if (type == fs::file_type::regular)
            continue;
        if (type != fs::file_type::directory)
            return false;
        // Each top-level folder is the root for its own links, so a link in "A.app" to "../B.app"
        // is refused although both lie in `folder`.
        const QString root = qPath(top->path());
        // By default this iterator does not descend into linked folders, so a link is judged as an
        // item and its target is not walked.
        fs::recursive_directory_iterator inside(top->path(), error);
        for (; !error && inside != fs::recursive_directory_iterator(); inside.increment(error)) {
            const fs::file_type itemType = inside->symlink_status(error).type();
            if (error)
                return false;
            if (itemType == fs::file_type::symlink && !linkStaysInside(root, qPath(inside->path())))
                return false;
            if (itemType != fs::file_type::symlink && itemType != fs::file_type::regular &&
                itemType != fs::file_type::directory)
                return false;
        }
        if (error)
            return false;
    }
    // A failed increment ends the loop just as the last entry does; only `error` tells a broken
    // walk from a complete one.
    return !error;
}

bool codeResourcesHold(const QString& bundle, const QString& key)
{
    const QString resourcesPath = QLatin1String(codeResourcesPath);
    const QString signaturePath = QLatin1String(codeResourcesSignaturePath);
    const std::optional<QByteArray> resources = regularFileBytes(bundle + QLatin1Char('/') + resourcesPath);
    const std::optional<QByteArray> signature = regularFileBytes(bundle + QLatin1Char('/') + signaturePath);
    if (!resources || !signature)
        return false;
    // The bytes that are checked are the bytes that were verified.
    if (!ReleaseSignature::verify(*resources, QString::fromUtf8(*signature), key))
        return false;
    const std::optional<QHash<QString, QString>> listed = listedFiles(*resources);
    // The walk skips these two files and never counts them as seen, so a list naming either could
    // not be matched.
    if (!listed || listed->contains(resourcesPath) || listed->contains(signaturePath))
        return false;

    std::error_code error;
    const fs::path base = fsPath(bundle);
    // Listed files found on disk with the right hash, compared with the list's size at the end.
    QSet<QString> seen;
    fs::recursive_directory_iterator walk(base, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::file_type type = walk->symlink_status(error).type();
        if (error)
            return false;
        const QString path = qPath(walk->path());
        // Folders need no entry in the list, even when empty; the walk still goes into them.
        if (type == fs::file_type::directory)
            continue;
        // Links are not looked up in the list. A listed path that is now a link is never added to
        // `seen`, so the final count fails.
        if (type == fs::file_type::symlink) {
            if (!linkStaysInside(bundle, path))
                return false;
            continue;
        }
        if (type != fs::file_type::regular)
            return false;
        const QString relative = qPath(walk->path().lexically_relative(base));
        if (relative == resourcesPath || relative == signaturePath)
            continue;
        const auto hash = listed->constFind(relative);
        if (hash == listed->constEnd())
            return false;
        try {
            if (Sha256::hexOfFile(path) != *hash)
                return false;
        } catch (const FileSystemError& caught) {
            // A file that can't be read counts as a mismatch, so the caller gets false and not an
            // exception.
            logCaught(selfUpdateLog, "checking a bundle's files", caught);
            return false;
        }
        seen.insert(relative);
    }
    if (error)
        return false;
    // Only listed paths enter `seen`, so equal sizes mean that none is missing: ten listed and
    // nine found gives false.
    return seen.size() == listed->size();
}

} // namespace quenholt
