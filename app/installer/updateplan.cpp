#include "installer/updateplan.h"

#include "installer/filestatus.h"
#include "installer/patcher.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quenholt {

std::int64_t UpdatePlan::bytesFor(const PatchFile& file) const
{
    return file.delta && deltaSources.contains(file.path) ? file.delta->size : file.size;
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
    auto reading = readIndex();
    const Json index = co_await std::move(reading);
    std::unordered_map<std::string, const Json*> members;
    members.reserve(index.size());
    for (const auto& [path, member] : index.items())
        members.emplace(path, &member);

    UpdatePlan result;
    std::unordered_set<std::string> listed;
    listed.reserve(manifest.files.size());
    for (const PatchFile& file : manifest.files) {
        std::string key = file.path.toStdString();
        const Json* entry = nullptr;
        if (const auto it = members.find(key); it != members.end())
            entry = it->second;
        // Most files of an unchanged installation are settled by their status and index entry
        // alone; only the others are hashed, on a background worker.
        const QString path = localPath(file.path);
        const QuickCheck quick = quickCheck(file, entry, path);
        bool current = quick == QuickCheck::current;
        if (quick == QuickCheck::hash) {
            auto hashing = hashInBackground(path);
            const QString hash = co_await std::move(hashing);
            current = hash == file.sha256;
        }
        if (!current)
            result.files.push_back(file);
        listed.insert(std::move(key));
    }

    std::unordered_map<std::string, std::vector<std::string>> byHash;
    for (const auto& [path, member] : index.items()) {
        if (!listed.contains(path))
            result.stale.append(toQString(path));
        if (!member.is_object())
            continue;
        const auto sha256 = member.find("sha256");
        if (sha256 != member.end() && sha256->is_string())
            byHash[sha256->get<std::string>()].push_back(path);
    }

    std::unordered_set<std::string> changing;
    for (const PatchFile& file : result.files)
        changing.insert(file.path.toStdString());
    for (const PatchFile& file : result.files) {
        if (!file.delta || file.size > UpdatePlan::largestDeltaTarget)
            continue;
        const auto group = byHash.find(file.delta->from.toStdString());
        if (group == byHash.end())
            continue;
        // A copy that this update leaves alone is a better source than one it replaces.
        std::vector<std::string> candidates = group->second;
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](const std::string& path) { return !changing.contains(path); });
        for (const std::string& candidate : candidates) {
            const QString path = toQString(candidate);
            if (fileStatus(localPath(path)).isFile) {
                result.deltaSources.insert(file.path, path);
                break;
            }
        }
    }

    result.manifest = std::move(manifest);
    co_return result;
}

} // namespace quenholt
