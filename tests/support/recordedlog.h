#pragma once

// The launcher's log file, written as the launcher writes it, in a folder of its own that goes with
// the test: every message of the program goes to it while it lives, and the test reads it back.

#include "platform/logfile.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace quenholt::test {

class RecordedLog {
public:
    RecordedLog()
        : m_file(m_dir.path())
    {
        m_file.install();
    }

    bool isOpen() const { return m_dir.isValid() && m_file.isOpen(); }

    // Every line is flushed as it is written: the file can be read while it is open.
    QString text() const
    {
        QFile file(m_file.path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The messages of the lines (after the time, the level and the category) that match `pattern`
    // whole, in order.
    QStringList messages(const QString& pattern) const
    {
        QStringList found;
        const QRegularExpression line(QStringLiteral("^\\S+ \\w+ [\\w.]+: (") + pattern + QStringLiteral(")$"),
                                      QRegularExpression::MultilineOption);
        auto match = line.globalMatch(text());
        while (match.hasNext())
            found.append(match.next().captured(1));
        return found;
    }

private:
    QTemporaryDir m_dir;
    LogFile m_file;
};

} // namespace quenholt::test
