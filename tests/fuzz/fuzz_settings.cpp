// The launcher's settings file as it is read at start-up: whatever lies in "settings.json" gives
// settings (the defaults for anything unreadable), never a failure.

#include "fuzzing.h"

#include "platform/gamefolder.h"
#include "platform/launchersettings.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        const QByteArray bytes = fuzz::bytesOf(data, size);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }
    const LauncherSettings settings = LauncherSettings::load(path);
    // A folder is kept only when the game-folder rules accept it.
    if (settings.gameFolder && !isUsablePath(*settings.gameFolder))
        __builtin_trap();
    return 0;
}
