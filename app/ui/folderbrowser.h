#pragma once

// What the launcher's own folder dialog shows: one folder of the disk at a time, its sub-folders by
// name, and the steps the player takes between them (up, into one, a new one made here).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace quenholt::ui {

class FolderBrowser : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The folder shown: absolute and clean.
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY folderChanged)
    Q_PROPERTY(QUrl folderUrl READ folderUrl WRITE setFolderUrl NOTIFY folderChanged)
    // Its sub-folders' names (hidden ones left out), ordered as a person reads them.
    Q_PROPERTY(QStringList entries READ entries NOTIFY folderChanged)
    Q_PROPERTY(bool atTop READ atTop NOTIFY folderChanged)

public:
    enum class MakeOutcome { made, badName, exists, failed };
    Q_ENUM(MakeOutcome)

    using QObject::QObject;

    QString folder() const { return m_folder; }
    // Shows `path`, or the nearest folder above it that exists.
    void setFolder(const QString& path);
    QUrl folderUrl() const { return QUrl::fromLocalFile(m_folder); }
    void setFolderUrl(const QUrl& url) { setFolder(url.toLocalFile()); }
    QStringList entries() const { return m_entries; }
    bool atTop() const;

    // The place of the sub-folder `name` among the entries; -1 when it is not one.
    Q_INVOKABLE int indexOf(const QString& name) const { return int(m_entries.indexOf(name)); }
    Q_INVOKABLE void goUp();
    // Shows the sub-folder `name` of the folder shown; a name that is not one of its sub-folders
    // changes nothing.
    Q_INVOKABLE bool enter(const QString& name);
    // Makes the sub-folder `name` (without spaces around it) in the folder shown and shows it. The
    // name must stay inside the folder shown: no "/", not "." or "..", not empty.
    Q_INVOKABLE quenholt::ui::FolderBrowser::MakeOutcome makeFolder(const QString& name);
    // The folder shown (empty `name`) or its sub-folder `name`.
    Q_INVOKABLE QUrl urlOf(const QString& name) const;

    static bool isPlainName(const QString& name);
    // `path` when it is a folder, else the nearest folder above it.
    static QString nearestFolder(const QString& path);

signals:
    void folderChanged();

private:
    QString pathOf(const QString& name) const;
    void show(const QString& path);

    QString m_folder;
    QStringList m_entries;
};

} // namespace quenholt::ui
