#include "installer/pathrule.h"

#include "common/failure.h"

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

QString pathInside(const QString& folder, const QString& path)
{
    const QString joined = joinedPath(folder, path);
    if (!isStrictlyInside(joined, folder))
        throw PatchException(PatchFailure::unsafePath);
    return joined;
}

} // namespace quenholt
