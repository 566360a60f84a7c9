/*
 * Forwards calls from the tests straight to single steps of a Patcher, so that a step can be run
 * without planning or applying a whole update. The forwarding methods return the step's own value
 * or task unchanged, so a test awaits the step itself and sees its failures as they are. Only
 * getLimited does work of its own: it gathers the pieces it is handed into one array. Where a
 * Patcher is passed, it is held by reference and has to outlive the task.
 */
#pragma once

// Reaches the Patcher's private steps from the tests.

#include "installer/patcher.h"

namespace quenholt::test {

class PatcherAccess {
public:
    static QCoro::Task<HttpHeaders> headers(Patcher& p) { return p.headers(); }
    static QCoro::Task<Json> getJson(Patcher& p) { return p.getJson(); }
    static QCoro::Task<QByteArray> getBytes(Patcher& p, QString path, std::optional<PatchFailure> missing)
    {
        return p.getBytes(std::move(path), missing);
    }
    static QCoro::Task<Json> decodeInBackground(QByteArray bytes)
    {
        return Patcher::decodeInBackground(std::move(bytes));
    }

    static QString indexFile(const Patcher& p) { return p.indexFile(); }
    static QString localPath(const Patcher& p, const QString& path) { return p.localPath(path); }
    static QCoro::Task<Json> readIndex(Patcher& p) { return p.readIndex(); }
    static QCoro::Task<void> writeIndex(Patcher& p, Manifest manifest) { return p.writeIndex(std::move(manifest)); }
    static QCoro::Task<bool> isCurrent(Patcher& p, PatchFile file, std::optional<Json> entry)
    {
        return p.isCurrent(std::move(file), std::move(entry));
    }
    static QCoro::Task<QString> hashInBackground(QString path) { return Patcher::hashInBackground(std::move(path)); }
    static QCoro::Task<void> saveInBackground(QString path, Json object)
    {
        return Patcher::saveInBackground(std::move(path), std::move(object));
    }

    static QCoro::Task<void> download(Patcher& p, PatchFile file, Patcher::CountFn count,
                                      Patcher::CheckingFn onChecking)
    {
        return p.download(std::move(file), std::move(count), std::move(onChecking));
    }
    // The body collected in memory; nothing when it did not all come.
    static QCoro::Task<std::optional<QByteArray>> getLimited(Patcher& p, QString path, std::int64_t size,
                                                             Patcher::CountFn count)
    {
        // Shared by this coroutine and the callback below, so the bytes live for as long as either
        // of them holds on to them.
        auto bytes = std::make_shared<QByteArray>();
        const Patcher::PieceFn collect = [bytes](QByteArrayView piece) {
            bytes->append(piece);
            return true;
        };
        auto fetching = p.getLimited(std::move(path), size, std::move(count), collect);
        if (!co_await std::move(fetching))
            co_return std::nullopt;
        // An empty body that came whole gives an empty array, which a test can tell from nothing.
        co_return *bytes;
    }
    using FetchFn = Patcher::FetchFn;
    // Needs no Patcher, so a test can drive the workers with a fetch function of its own and no
    // service behind it.
    static QCoro::Task<void> fetchAll(std::vector<PatchFile> items, FetchFn fetch, int workers)
    {
        return Patcher::fetchAll(std::move(items), std::move(fetch), workers);
    }
    static QCoro::Task<bool> oneAtATime(Patcher& p, std::function<QCoro::Task<bool>()> task)
    {
        return p.oneAtATime(std::move(task));
    }
    static QCoro::Task<bool> patch(Patcher& p, PatchFile file, QString source, Patcher::CountFn count,
                                   Patcher::CheckingFn onChecking)
    {
        return p.patch(std::move(file), std::move(source), std::move(count), std::move(onChecking));
    }
};

} // namespace quenholt::test
