#include "platform/logfile.h"

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>

namespace quenholt {

namespace {

// The installed file and the handler before it. Every message is written under this lock, and the
// file is uninstalled under it: once the destructor holds it, no thread is still writing to the file
// or can start to.
QMutex installLock;
LogFile* installedFile = nullptr;
QtMessageHandler previousHandler = nullptr;

// Said once when the cap is reached; room for it is kept below the cap.
constexpr QByteArrayView capLine = "log capped: later lines of this run are dropped\n";

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "unknown";
}

QString runFile(const QDir& folder, const QString& name, int run)
{
    return folder.filePath(run == 0 ? name + QStringLiteral(".log") : QStringLiteral("%1.%2.log").arg(name).arg(run));
}

} // namespace

LogFile::LogFile(const QString& folder, const QString& name, qint64 cap)
    : m_cap(cap)
{
    const QDir dir(folder);
    if (!dir.mkpath(QStringLiteral(".")))
        return;
    // The oldest run goes; each other moves one place up.
    QFile::remove(runFile(dir, name, keptRuns - 1));
    for (int run = keptRuns - 2; run >= 0; --run)
        QFile::rename(runFile(dir, name, run), runFile(dir, name, run + 1));
    m_file.setFileName(runFile(dir, name, 0));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        m_file.setFileName(QString());
}

LogFile::~LogFile()
{
    if (m_installed) {
        const QMutexLocker lock(&installLock);
        if (installedFile == this) {
            qInstallMessageHandler(previousHandler);
            installedFile = nullptr;
        }
    }
    const QMutexLocker lock(&m_mutex);
    m_file.close();
}

void LogFile::write(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' +
                            levelName(type) + ' ' + (context.category ? context.category : "default") + ": " +
                            message.toUtf8().replace('\n', "\n    ") + '\n';
    const QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen() || m_full)
        return;
    if (m_written + line.size() > m_cap - capLine.size()) {
        m_full = true;
        m_written += m_file.write(capLine.data(), capLine.size());
    } else {
        m_written += m_file.write(line);
    }
    m_file.flush();
}

void LogFile::install()
{
    const QMutexLocker lock(&installLock);
    installedFile = this;
    m_installed = true;
    previousHandler = qInstallMessageHandler(&LogFile::handle);
}

void LogFile::handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler handOn = nullptr;
    {
        const QMutexLocker lock(&installLock);
        if (installedFile)
            installedFile->write(type, context, message);
        handOn = previousHandler;
    }
    if (handOn)
        handOn(type, context, message);
}

} // namespace quenholt
