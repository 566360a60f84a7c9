#include "installer/pathrule.h"

#include "common/failure.h"
#include "installer/patchfailure.h"

#include <QList>
#include <QStringView>

namespace quenholt {

namespace {

struct Segments {
    bool absolute = false;
    QList<QStringView> names;
};

Segments segmentsOf(const QString& path)
{
    Segments result;
    result.absolute = isAbsolutePath(path);
    for (QStringView name : QStringView(path).split(u'/', Qt::SkipEmptyParts)) {
        if (name == u".")
            continue;
        if (name == u"..") {
            if (!result.names.isEmpty() && result.names.last() != u"..")
                result.names.removeLast();
            else if (!result.absolute)
                result.names.append(name);
            continue;
        }
        result.names.append(name);
    }
    return result;
}

QString textOf(const Segments& segments)
{
    QString text;
    if (segments.absolute)
        text += u'/';
    for (qsizetype i = 0; i < segments.names.size(); ++i) {
        if (i > 0)
            text += u'/';
        text += segments.names[i];
    }
    return text.isEmpty() ? QStringLiteral(".") : text;
}

} // namespace

bool isAbsolutePath(const QString& path)
{
    return path.startsWith(u'/');
}

QString normalisedPath(const QString& path)
{
    return textOf(segmentsOf(path));
}

QString joinedPath(const QString& folder, const QString& path)
{
    return normalisedPath(isAbsolutePath(path) ? path : folder + u'/' + path);
}

bool isStrictlyInside(const QString& path, const QString& folder)
{
    const Segments inner = segmentsOf(path);
    const Segments outer = segmentsOf(folder);
    if (inner.absolute != outer.absolute || inner.names.size() <= outer.names.size())
        return false;
    for (qsizetype i = 0; i < outer.names.size(); ++i) {
        if (inner.names[i] != outer.names[i])
            return false;
    }
    // Normalised, a ".." can only lead a relative path: "../../x" is not inside "..".
    return inner.names[outer.names.size()] != u"..";
}

namespace {

// Whether `path` is relative and every segment a plain name (no "", "." or ".."): joining it to a
// normalised folder then needs no normalising, and the result always lies strictly inside.
bool isPlainRelative(QStringView path)
{
    if (path.isEmpty() || path.front() == u'/')
        return false;
    qsizetype start = 0;
    const qsizetype length = path.size();
    for (qsizetype i = 0; i <= length; ++i) {
        if (i < length && path[i] != u'/')
            continue;
        const qsizetype segment = i - start;
        if (segment == 0 || (segment == 1 && path[start] == u'.') ||
            (segment == 2 && path[start] == u'.' && path[start + 1] == u'.'))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

QString pathInside(const QString& folder, const QString& path)
{
    // The common case, a plain relative path under an absolute folder, without the segment lists.
    if (isPlainRelative(path) && isAbsolutePath(folder)) {
        if (folder.size() == 1)
            return folder + path;
        if (isPlainRelative(QStringView(folder).sliced(1)))
            return folder + u'/' + path;
        const QString base = normalisedPath(folder);
        return base.size() == 1 ? base + path : base + u'/' + path;
    }
    QString joined = joinedPath(folder, path); // not const: returned by moving
    if (!isStrictlyInside(joined, folder))
        throw PatchException(PatchFailure::unsafePath);
    return joined;
}

} // namespace quenholt
