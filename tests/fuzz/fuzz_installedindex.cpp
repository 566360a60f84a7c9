// The installed index (".installed.json") as the update plan reads it: the quick check of every
// file of a small release against its entry, and the search for delta sources by recorded hash.
// The input is the index file; the game folder and the manifest stay the same for every run.

#include "fuzzing.h"

#include "common/failure.h"
#include "common/sha256.h"
#include "installer/patcher.h"
#include "support/awaittask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace quenholt;

namespace {

QCoro::Task<QString> noToken()
{
    co_return QString();
}

struct Setup {
    QTemporaryDir dir;
    QString folder;
    Manifest manifest;
    std::unique_ptr<Patcher> patcher;

    Setup()
    {
        fuzz::ensureApplication();
        folder = dir.filePath(QStringLiteral("game"));
        QDir().mkpath(folder + QStringLiteral("/data"));
        const QByteArray alpha("alpha");
        const QByteArray beta("beta, changed");
        write(QStringLiteral("data/a.pak"), alpha);
        write(QStringLiteral("data/b.pak"), "beta");
        const QString alphaHash = toHex(Sha256::of(alpha));
        manifest.version = QStringLiteral("2");
        manifest.executable = QStringLiteral("data/a.pak");
        manifest.files.push_back(PatchFile{QStringLiteral("data/a.pak"), alpha.size(), alphaHash, std::nullopt, true});
        manifest.files.push_back(PatchFile{QStringLiteral("data/b.pak"), beta.size(), toHex(Sha256::of(beta)),
                                           PatchDelta{alphaHash, alphaHash, 9}, false});
        manifest.files.push_back(PatchFile{QStringLiteral("data/c.pak"), 1, alphaHash, std::nullopt, false});
        patcher = std::make_unique<Patcher>(QUrl(QStringLiteral("http://127.0.0.1:9/")), nullptr, folder, &noToken);
    }
    void write(const QString& path, const QByteArray& bytes) const
    {
        QFile file(folder + u'/' + path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    setup.write(QStringLiteral(".installed.json"), fuzz::bytesOf(data, size));
    const auto planned = test::await(setup.patcher->plan(setup.manifest));
    if (planned.error) {
        try {
            std::rethrow_exception(planned.error);
        } catch (const Failure&) {
            // An escaping delta source path: unsafePath, an ordinary failure.
        }
    }
    return 0;
}
