// The installed index: ".installed.json" in the game folder records, for every file the last complete
// update installed, the SHA-256 it installed and the file's modification time at that moment, so that
// an unchanged installation is checked without reading file contents.

#include "installer/patcher.h"

#include "common/durablefile.h"
#include "common/log.h"
#include "common/sha256.h"
#include "installer/backgroundjob.h"
#include "installer/fileplaces.h"
#include "installer/filestatus.h"
#include "installer/log.h"
#include "installer/pathrule.h"

#include <string>
#include <unordered_map>

namespace quenholt {

namespace {

// Creates the file or replaces its whole content. Through a flushed temporary file: a crash or a full
// disk leaves the old index whole, which keeps naming the delta sources and the stale files.
void writeJsonFile(const QString& path, const Json& object)
{
    replaceFileDurably(path, toJsonBytes(object));
}

} // namespace

QString Patcher::indexFile() const
{
    return gameFolder + QStringLiteral("/.installed.json");
}

QString Patcher::localPath(const QString& path) const
{
    return pathInside(gameFolder, path);
}

QCoro::Task<Json> Patcher::readIndex()
{
    const QString path = indexFile();
    if (!fileStatus(path).isFile)
        co_return Json::object();
    QByteArray bytes = readWholeFile(path);

    Json index = Json::object();
    try {
        auto decoding = decodeInBackground(std::move(bytes));
        index = co_await std::move(decoding);
    } catch (const FormatError& caught) {
        logCaught(installerLog, "reading the installed index", caught);
        // not UTF-8 or not JSON: as if there were no index
    } catch (const MalformedAnswer& caught) {
        logCaught(installerLog, "reading the installed index", caught);
        // not an object: the same
    }
    auto files = index.find("files");
    if (files == index.end() || !files->is_object())
        co_return Json::object();
    co_return Json(std::move(*files));
}

QCoro::Task<void> Patcher::writeIndex(Manifest manifest)
{
    Json members = Json::object();
    // The members as the plain list they are stored in, so that adding one is not a search.
    Json::object_t::Container& list = members.get_ref<Json::object_t&>();
    std::unordered_map<std::string, std::size_t> places;
    list.reserve(manifest.files.size());
    for (const PatchFile& file : manifest.files) {
        const FileStatus status = fileStatus(localPath(file.path));
        Json member = Json::object();
        member["sha256"] = file.sha256.toStdString();
        // A file that is missing now has no time worth recording: without one, it is hashed next time.
        if (status.isFile)
            member["modified"] = status.modifiedMs;
        std::string key = file.path.toStdString();
        const auto [at, added] = places.try_emplace(key, list.size());
        if (added)
            list.emplace_back(std::move(key), std::move(member));
        else
            list[at->second].second = std::move(member);
    }
    Json index = Json::object();
    index["version"] = manifest.version.toStdString();
    index["files"] = std::move(members);
    auto saving = saveInBackground(indexFile(), std::move(index));
    co_await std::move(saving);
}

Patcher::QuickCheck Patcher::quickCheck(const PatchFile& file, const Json* entry, const FileStatus& status)
{
    if (!status.isFile || status.size != file.size)
        return QuickCheck::changed;
    if (file.executable && !status.ownerExecutable)
        return QuickCheck::changed;
    if (entry && entry->is_object()) {
        const auto sha256 = entry->find("sha256");
        const auto modified = entry->find("modified");
        if (sha256 != entry->end() && sha256->is_string() && modified != entry->end() && isInteger(*modified) &&
            modified->get<std::int64_t>() == status.modifiedMs &&
            toQString(sha256->get_ref<const std::string&>()) == file.sha256)
            return QuickCheck::current;
    }
    return QuickCheck::hash;
}

QCoro::Task<bool> Patcher::isCurrent(PatchFile file, std::optional<Json> entry)
{
    const QString path = localPath(file.path);
    const QuickCheck quick = quickCheck(file, entry ? &*entry : nullptr, fileStatus(path));
    if (quick != QuickCheck::hash)
        co_return quick == QuickCheck::current;
    auto hashing = hashInBackground(path);
    const QString hash = co_await std::move(hashing);
    co_return hash == file.sha256;
}

QCoro::Task<QString> Patcher::hashInBackground(QString path)
{
    auto hashing = inBackground(&Sha256::hexOfFile, std::move(path));
    co_return co_await std::move(hashing);
}

QCoro::Task<void> Patcher::saveInBackground(QString path, Json object)
{
    auto saving = inBackground(&writeJsonFile, std::move(path), std::move(object));
    co_await std::move(saving);
}

QCoro::Task<bool> Patcher::isExecutableIntact(Manifest manifest, QString folder)
{
    const PatchFile* entry = nullptr;
    for (const PatchFile& file : manifest.files) {
        if (file.path == manifest.executable) {
            entry = &file;
            break;
        }
    }
    const QString path = manifest.executableIn(folder); // also fails when there is no entry
    if (!fileStatus(path).isFile)
        co_return false;
    const QString expected = entry->sha256;
    auto hashing = hashInBackground(path);
    const QString hash = co_await std::move(hashing);
    co_return hash == expected;
}

} // namespace quenholt
