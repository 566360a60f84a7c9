#pragma once

// Stand-ins for the system tools that folder protection runs: small shell scripts in a scratch
// folder that record how they were called and then do what the test says.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace quenholt::test {

class FakeTools {
public:
    bool isValid() const { return m_dir.isValid(); }

    // Writes the tool `name`: it records its name and arguments, then runs `body` (shell text).
    QString tool(const QString& name, const QByteArray& body)
    {
        QString path = m_dir.filePath(name);
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // Fields end with 0x1F, each call with 0x1E; the tools run one after another.
        script.write("#!/bin/sh\n"
                     "log=\"$(dirname \"$0\")/calls.log\"\n"
                     "printf '%s\\037' \"$(basename \"$0\")\" \"$@\" >> \"$log\"\n"
                     "printf '\\036' >> \"$log\"\n");
        script.write(body);
        script.write("\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A file beside the tools (the tools find it as "$(dirname "$0")/<name>").
    QString file(const QString& name, const QByteArray& content)
    {
        QString path = m_dir.filePath(name);
        QFile out(path);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(content);
        return path;
    }

    QString missing() const { return m_dir.filePath(QStringLiteral("no-such-tool")); }

    // Every call so far, in order: the tool's name, then its arguments.
    QList<QStringList> calls() const
    {
        QFile log(m_dir.filePath(QStringLiteral("calls.log")));
        QList<QStringList> result;
        if (!log.open(QIODevice::ReadOnly))
            return result;
        const QList<QByteArray> records = log.readAll().split('\x1e');
        for (const QByteArray& record : records) {
            if (record.isEmpty())
                continue;
            QList<QByteArray> fields = record.split('\x1f');
            fields.removeLast(); // after the last terminator
            QStringList call;
            for (const QByteArray& field : fields)
                call.append(QString::fromUtf8(field));
            result.append(call);
        }
        return result;
    }

    // Only the tools' names, in order.
    QStringList callNames() const
    {
        QStringList names;
        for (const QStringList& call : calls())
            names.append(call.value(0));
        return names;
    }

private:
    QTemporaryDir m_dir;
};

// The permission bits of a path, or -1 when it cannot be looked at.
inline int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace quenholt::test
