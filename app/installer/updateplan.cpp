#include "installer/updateplan.h"

#include "common/log.h"
#include "installer/filestatus.h"
#include "installer/log.h"
#include "installer/patcher.h"

#include "common/background.h"
#include "common/durablefile.h"
#include "common/failure.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quenholt {

namespace {

// `text` as UTF-8 into `out`, reusing its storage: most paths are plain ASCII.
void utf8Into(const QString& text, std::string& out)
{
    out.clear();
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            out = text.toStdString();
            return;
        }
        out.push_back(char(c.unicode()));
    }
}

} // namespace

std::vector<FileWay> UpdatePlan::waysFor(const PatchFile& file) const
{
    std::vector<FileWay> ways;
    const auto delta = deltaSources.constFind(file.path);
    if (file.delta && delta != deltaSources.constEnd())
        ways.push_back(FileWay{FileWay::Kind::delta, std::nullopt, *delta, file.delta->size});
    if (!file.encodings.empty()) {
        const auto sources = encodingSources.constFind(file.path);
        for (const PatchEncoding& encoding : file.encodings) {
            QString source;
            if (encoding.isPatch()) {
                if (sources == encodingSources.constEnd())
                    continue;
                const auto found = sources->constFind(encoding.from);
                if (found == sources->constEnd())
                    continue;
                source = *found;
            }
            ways.push_back(FileWay{FileWay::Kind::encoding, encoding, source, encoding.size});
        }
        // Only what saves bytes is worth its work and its risk; ties keep the manifest's order, the
        // delta first.
        std::erase_if(ways, [&](const FileWay& way) { return way.size >= file.size; });
        std::stable_sort(ways.begin(), ways.end(), [](const FileWay& a, const FileWay& b) { return a.size < b.size; });
    }
    ways.push_back(FileWay{FileWay::Kind::whole, std::nullopt, QString(), file.size});
    return ways;
}

std::int64_t UpdatePlan::bytesFor(const PatchFile& file) const
{
    return waysFor(file).front().size;
}

QSet<QString> UpdatePlan::sourcesOfOthers() const
{
    QSet<QString> sources;
    for (auto it = deltaSources.constBegin(); it != deltaSources.constEnd(); ++it) {
        if (it.value() != it.key())
            sources.insert(it.value());
    }
    for (auto it = encodingSources.constBegin(); it != encodingSources.constEnd(); ++it) {
        for (const QString& source : it.value()) {
            if (source != it.key())
                sources.insert(source);
        }
    }
    return sources;
}

std::int64_t UpdatePlan::downloadBytes() const
{
    std::int64_t total = 0;
    for (const PatchFile& file : files)
        total += bytesFor(file);
    return total;
}

bool UpdatePlan::isUpToDate() const
{
    return files.empty() && stale.isEmpty();
}

// An index may list thousands of files: every lookup goes through a hash table, and the index's own
// order is kept wherever it decides something.
QCoro::Task<UpdatePlan> Patcher::plan(Manifest manifest)
{
    // The statuses of the manifest's files are read on one background worker while the index is
    // decoded on another: on an unchanged installation these two make up nearly all of the work.
    QStringList paths;
    paths.reserve(qsizetype(manifest.files.size()));
    for (const PatchFile& file : manifest.files)
        paths.append(localPath(file.path));
    auto statting = inBackground(&statusesOf, paths);
    auto reading = readIndex();
    const Json index = co_await std::move(reading);
    const std::vector<FileStatus> statuses = co_await std::move(statting);

    // The index's members by name (views into the index itself), with their place in it.
    const Json::object_t::Container& entries = index.get_ref<const Json::object_t&>();
    std::unordered_map<std::string_view, std::size_t> members;
    members.reserve(entries.size());
    for (std::size_t place = 0; place < entries.size(); ++place)
        members.emplace(entries[place].first, place);
    std::vector<bool> listed(entries.size(), false);

    UpdatePlan result;
    bool hashedAny = false; // a file the index did not vouch for
    std::string key;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const PatchFile& file = manifest.files[i];
        utf8Into(file.path, key);
        const Json* entry = nullptr;
        if (const auto it = members.find(key); it != members.end()) {
            entry = &entries[it->second].second;
            listed[it->second] = true;
        }
        // Most files of an unchanged installation are settled by their status and index entry
        // alone; only the others are hashed, on a background worker.
        const QuickCheck quick = quickCheck(file, entry, statuses[i]);
        bool current = quick == QuickCheck::current;
        if (quick == QuickCheck::hash) {
            hashedAny = true;
            auto hashing = hashInBackground(paths[qsizetype(i)]);
            const QString hash = co_await std::move(hashing);
            current = hash == file.sha256;
        }
        if (!current)
            result.files.push_back(file);
    }

    for (std::size_t place = 0; place < entries.size(); ++place) {
        if (!listed[place])
            result.stale.append(toQString(entries[place].first));
    }

    // Delta and patch sources: installed copies of the versions they start from, found by hash.
    const bool anyDelta = std::any_of(result.files.begin(), result.files.end(), [](const PatchFile& file) {
        return file.delta.has_value() || std::any_of(file.encodings.begin(), file.encodings.end(),
                                                     [](const PatchEncoding& encoding) { return encoding.isPatch(); });
    });
    std::unordered_map<std::string_view, std::vector<std::string>> byHash;
    for (std::size_t place = 0; anyDelta && place < entries.size(); ++place) {
        const auto& [path, member] = entries[place];
        if (!member.is_object())
            continue;
        const auto sha256 = member.find("sha256");
        if (sha256 != member.end() && sha256->is_string())
            byHash[sha256->get_ref<const std::string&>()].push_back(path);
    }

    std::unordered_set<std::string> changing;
    for (const PatchFile& file : result.files)
        changing.insert(file.path.toStdString());
    // The installed copy of the version with SHA-256 `from`, if any; the same for every file that
    // starts from that version, so each is looked for once.
    QHash<QString, std::optional<QString>> found;
    const auto sourceOf = [&](const QString& from) -> std::optional<QString> {
        if (const auto known = found.constFind(from); known != found.constEnd())
            return *known;
        std::optional<QString>& answer = found[from];
        const auto group = byHash.find(from.toStdString());
        if (group == byHash.end())
            return answer;
        // A copy that this update leaves alone is a better source than one it replaces.
        std::vector<std::string> candidates = group->second;
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const std::string& path) { return !changing.contains(path); });
        for (const std::string& candidate : candidates) {
            const QString path = toQString(candidate);
            if (fileStatus(localPath(path)).isFile) {
                answer = path;
                break;
            }
        }
        return answer;
    };
    for (const PatchFile& file : result.files) {
        if (file.delta && file.size <= UpdatePlan::largestDeltaTarget) {
            if (const std::optional<QString> source = sourceOf(file.delta->from))
                result.deltaSources.insert(file.path, *source);
        }
        // Patches stream the older file through a mapping: no size limit of their own.
        for (const PatchEncoding& encoding : file.encodings) {
            if (!encoding.isPatch() || result.encodingSources.value(file.path).contains(encoding.from))
                continue;
            if (const std::optional<QString> source = sourceOf(encoding.from))
                result.encodingSources[file.path].insert(encoding.from, *source);
        }
    }

    // Every file is current, but the index did not vouch for them all: an install that ended after
    // its last file and before its index (killed, or the machine went down), or a folder filled by
    // other means. Nothing is applied for such a plan, so the index is written here, after a flush
    // of what the hashes just read: without it every check hashes every file again, and the next
    // update knows neither the stale files nor the delta sources. A folder that can't take it is
    // left as it is; the next check simply hashes again.
    if (hashedAny && result.files.empty() && result.stale.isEmpty()) {
        try {
            auto syncing = inBackground(&flushFileSystem, gameFolder);
            co_await std::move(syncing);
            auto writing = writeIndex(manifest);
            co_await std::move(writing);
        } catch (const FileSystemError& caught) {
            logCaught(installerLog, "planning the update", caught);
        }
    }

    result.manifest = std::move(manifest);
    co_return result;
}

} // namespace quenholt
