#pragma once

// Test data and the files tests compare: bytes that do not compress, text, a folder's file list, a file's
// content.

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

namespace quenholt::test {

// Bytes that do not compress, the same for the same seed.
inline QByteArray randomBytes(qsizetype count, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(count, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Something like source code: words from a small vocabulary, spaces and line breaks.
inline QByteArray textBytes(qsizetype count, quint32 seed)
{
    static const char* const words[] = {"const", "return", "function", "value",  "=",   "{", "}",   "(",   ")",
                                        "if",    "else",   "index",    "length", "+ 1", ";", "let", "for", "of"};
    QRandomGenerator random(seed);
    QByteArray text;
    text.reserve(count + 16);
    while (text.size() < count) {
        text += words[random.bounded(int(std::size(words)))];
        text += random.bounded(8) == 0 ? '\n' : ' ';
    }
    text.truncate(count);
    return text;
}

// Every file under `root` (links and special files too), relative, sorted; folders only through
// what they hold.
inline QStringList treeOf(const QString& root)
{
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// The file's content, or "<unreadable>".
inline QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace quenholt::test
