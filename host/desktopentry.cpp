/*
 * Builds a desktop entry and a PNG icon in memory and puts them in the player's data folder,
 * touching the disk only where the bytes differ. registerLauncherInDesktop drives the rest: it
 * finds the data folder, fills the template with the escaped program path, renders the icon, and
 * hands both results to registerInDesktop. The helpers report unusable input as an empty optional
 * or empty bytes, so both pieces are known to be usable before anything is written. No state is
 * kept between calls; what lies on disk is the only record of an earlier registration.
 */
#include "desktopentry.h"

#include "common/durablefile.h"
#include "common/failure.h"
#include "common/log.h"
#include "hostlog.h"
#include "platform/launcherplatform.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include <algorithm>

namespace quenholt::host {

namespace {

constexpr int iconSize = 256;

bool hasControlCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Serves both files on disk and ":/" resource paths. A file that can't be opened gives nullopt,
// while an empty one gives an empty array, so callers can tell the two apart.
std::optional<QByteArray> contentOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Replaces the file unless it holds `bytes` already; true when it was written.
bool writeIfChanged(const QString& path, const QByteArray& bytes)
{
    // A missing file compares as nullopt, which equals no byte array, so it is written even when
    // `bytes` is empty.
    if (contentOf(path) == bytes)
        return false;
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder))
        throw FileSystemError("cannot make the folder " + folder.toStdString());
    replaceFileDurably(path, bytes);
    return true;
}

} // namespace

std::optional<QString> desktopExecValue(const QString& program)
{
    if (program.isEmpty() || hasControlCharacter(program))
        return std::nullopt;
    // Inside double quotes these four are taken literally only after a backslash; "%" starts a field
    // code unless doubled. Then the string value's own escape doubles every backslash (read back in
    // the other order: first the string's escapes, then the quoting).
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';
    // This must come after the loop, so that it also doubles the backslashes added there. For
    // example, /a$b becomes "/a\$b" in the loop and "/a\\$b" here; one backslash in the path ends
    // up as four.
    return quoted.replace(u'\\', QStringLiteral("\\\\"));
}

std::optional<QString> desktopStringValue(const QString& text)
{
    if (hasControlCharacter(text))
        return std::nullopt;
    QString value = text;
    value.replace(u'\\', QStringLiteral("\\\\"));
    // Readers skip spaces after the "=", so a leading one has to be written as \s. Doing this
    // before the doubling above would turn it into \\s, a literal backslash and an s.
    if (value.startsWith(u' '))
        value.replace(0, 1, QStringLiteral("\\s"));
    return value;
}

std::optional<QByteArray> desktopEntryText(const QByteArray& templateText, const QString& program)
{
    const std::optional<QString> exec = desktopExecValue(program);
    const std::optional<QString> tryExec = desktopStringValue(program);
    if (!exec || !tryExec)
        return std::nullopt;
    QByteArray text = templateText;
    // "@EXEC@" does not match inside "@TRYEXEC@", since there a "Y" and not an "@" comes before
    // "EXEC", so this replacement leaves the other marker whole.
    text.replace("@EXEC@", exec->toUtf8());
    text.replace("@TRYEXEC@", tryExec->toUtf8());
    return text;
}

std::optional<QString> playerDataFolder(const QProcessEnvironment& environment)
{
    // A relative XDG_DATA_HOME is not valid and is ignored, as the XDG folders' rules say.
    const QString xdg = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = environment.value(QStringLiteral("HOME"));
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return std::nullopt;
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

QString desktopEntryPath(const QString& dataFolder)
{
    return dataFolder + QStringLiteral("/applications/") + QLatin1String(desktopEntryName) + QStringLiteral(".desktop");
}

QString desktopIconPath(const QString& dataFolder)
{
    // arg() applies to the literal alone and fills both places, giving 256x256; a "%1" in the data
    // folder's own path is left as it is.
    return dataFolder + QStringLiteral("/icons/hicolor/%1x%1/apps/").arg(iconSize) + QLatin1String(desktopEntryName) +
           QStringLiteral(".png");
}

DesktopRegistration registerInDesktop(const QString& dataFolder, const QByteArray& entry, const QByteArray& icon)
{
    // The icon first: an entry that is there finds its icon.
    const bool iconWritten = writeIfChanged(desktopIconPath(dataFolder), icon);
    // Kept as a separate statement: calling it inside the || below would skip the entry whenever
    // the icon had just been written.
    const bool entryWritten = writeIfChanged(desktopEntryPath(dataFolder), entry);
    return iconWritten || entryWritten ? DesktopRegistration::written : DesktopRegistration::unchanged;
}

QByteArray squareIcon(const QString& picture)
{
    const QImage image(picture);
    if (image.isNull())
        return {};
    QImage square(iconSize, iconSize, QImage::Format_ARGB32_Premultiplied);
    square.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the image before the
        // image is saved.
        QPainter painter(&square);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The longer side becomes 256 and the other follows, also for smaller pictures, which are
        // enlarged. A 512x256 picture becomes 256x128 and is drawn at (0, 64).
        const QImage scaled = image.scaled(iconSize, iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        painter.drawImage((iconSize - scaled.width()) / 2, (iconSize - scaled.height()) / 2, scaled);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!square.save(&buffer, "PNG"))
        return {};
    return bytes;
}

void registerLauncherInDesktop(const QString& program, const QProcessEnvironment& environment)
{
    // Only a bundle is the player's launcher; a program in a build tree leaves the menu alone.
    if (LauncherPlatform::appFolderOf(program) == QFileInfo(program).path())
        return;
    const std::optional<QString> dataFolder = playerDataFolder(environment);
    if (!dataFolder) {
        qCWarning(hostLog) << "no desktop entry: neither XDG_DATA_HOME nor HOME is set";
        return;
    }
    const std::optional<QByteArray> templateText = contentOf(QStringLiteral(":/quenholt/host/desktop-entry"));
    const std::optional<QByteArray> entry =
        templateText ? desktopEntryText(*templateText, program) : std::optional<QByteArray>();
    const QByteArray icon = squareIcon(QStringLiteral(":/quenholt/assets/logo.png"));
    // An empty `entry` stands for either a template that couldn't be read or a path with a control
    // character, hence the broad wording of the warning.
    if (!entry || icon.isEmpty()) {
        qCWarning(hostLog).noquote() << "no desktop entry: the program's path" << program
                                     << "can't be written in one, or its template or icon is missing";
        return;
    }
    try {
        if (registerInDesktop(*dataFolder, *entry, icon) == DesktopRegistration::written)
            qCInfo(hostLog).noquote() << "desktop entry written:" << desktopEntryPath(*dataFolder);
    } catch (const Failure& caught) {
        logCaught(hostLog, "writing the desktop entry", caught);
    }
}

} // namespace quenholt::host
