#pragma once

#include <QFile>
#include <QMutex>
#include <QString>
#include <QtGlobal>

namespace quenholt {

// The launcher's log in its own folder, so that a player can send what happened: "<name>.log" for
// this run, "<name>.1.log" … "<name>.9.log" for the nine before (rotated when a run starts: a few restarts
// after a failure still keep the run that failed), each run's file capped in size so that a loop of failures cannot
// fill the disk. Every line carries the time (UTC), the level and the category. Lines may come from any thread.
class LogFile {
public:
    static constexpr int keptRuns = 10;
    static constexpr qint64 defaultCap = qint64(1) << 20;

    // Rotates the earlier runs' files in `folder` (made when missing) and opens a new one. When the
    // folder or the file cannot be written, isOpen() is false and nothing is written.
    explicit LogFile(const QString& folder, const QString& name = QStringLiteral("launcher"), qint64 cap = defaultCap);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool isOpen() const { return m_file.isOpen(); }
    QString path() const { return m_file.fileName(); }

    // Appends one line; past the cap, one last line says so and later lines are dropped.
    void write(QtMsgType type, const QMessageLogContext& context, const QString& message);

    // Makes this file receive every message of the program; each still goes on to the handler that was
    // installed before (the standard error stream). Undone when this file is destroyed, which waits for
    // a line being written on another thread; threads may go on logging meanwhile and after.
    void install();

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    QMutex m_mutex;
    QFile m_file;
    qint64 m_cap;
    qint64 m_written = 0;
    bool m_full = false;
    bool m_installed = false;
};

} // namespace quenholt
