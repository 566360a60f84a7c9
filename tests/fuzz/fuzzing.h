#pragma once

// Small helpers shared by the fuzz targets.

#include <QByteArray>
#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace quenholt::fuzz {

// The fuzzer's input as bytes, without a copy; valid for this run only.
inline QByteArray bytesOf(const std::uint8_t* data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input cut at its first line break: the line before it, and everything after it.
inline std::pair<QByteArray, QByteArray> firstLineAndRest(const QByteArray& input)
{
    const qsizetype end = input.indexOf('\n');
    if (end < 0)
        return {input, QByteArray()};
    return {input.left(end), input.mid(end + 1)};
}

// Targets that run coroutines, background work or HTTP need an application for their event loop.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

} // namespace quenholt::fuzz
