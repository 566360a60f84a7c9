/*
 * Walks the disk one folder at a time. Opening a path, going up, entering and making a folder all
 * end in show(), which alone changes the folder and its entries and then emits the one signal
 * behind every property, so QML reads both anew together.
 */
#include "ui/folderbrowser.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace quenholt::ui {

QString FolderBrowser::nearestFolder(const QString& path)
{
    QString folder = QDir::cleanPath(QDir(path).absolutePath());
    // Drops the last part until a folder is met: with only /srv/a on the disk, /srv/a/b/c becomes
    // /srv/a. The root test ends the loop even where the root itself is no folder.
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

void FolderBrowser::setFolder(const QString& path)
{
    show(nearestFolder(path));
}

bool FolderBrowser::atTop() const
{
    return QDir(m_folder).isRoot();
}

void FolderBrowser::goUp()
{
    QDir dir(m_folder);
    if (dir.cdUp())
        show(dir.absolutePath());
}

bool FolderBrowser::enter(const QString& name)
{
    if (!m_entries.contains(name))
        return false;
    show(pathOf(name));
    return true;
}

FolderBrowser::MakeOutcome FolderBrowser::makeFolder(const QString& given)
{
    const QString name = given.trimmed();
    if (!isPlainName(name))
        return MakeOutcome::badName;
    const QString path = pathOf(name);
    // Asked before mkdir, which would only say that it failed. A plain file of that name counts
    // too.
    if (QFileInfo::exists(path))
        return MakeOutcome::exists;
    if (!QDir(m_folder).mkdir(name))
        return MakeOutcome::failed;
    show(path);
    return MakeOutcome::made;
}

QUrl FolderBrowser::urlOf(const QString& name) const
{
    return QUrl::fromLocalFile(name.isEmpty() ? m_folder : pathOf(name));
}

QString FolderBrowser::pathOf(const QString& name) const
{
    return QDir(m_folder).filePath(name);
}

bool FolderBrowser::isPlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void FolderBrowser::show(const QString& path)
{
    m_folder = QDir::cleanPath(path);
    m_entries = QDir(m_folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Numeric mode puts "Disc 2" before "Disc 10".
    std::sort(m_entries.begin(), m_entries.end(), collator);
    emit folderChanged();
}

} // namespace quenholt::ui
