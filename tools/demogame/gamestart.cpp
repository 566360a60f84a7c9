#include "gamestart.h"

#include <QStringList>

namespace quenholt::demogame {

namespace {

constexpr qsizetype shownCharacters = 6;
// Below this, even a few characters would give away too much of the session.
constexpr qsizetype shortestShown = 16;

} // namespace

QString GameStart::shortenedSession() const
{
    if (session.isEmpty())
        return QStringLiteral("(not set)");
    const QString length = QStringLiteral("(%1 characters)").arg(session.size());
    if (session.size() < shortestShown)
        return QStringLiteral("\u2022\u2022\u2022\u2022 ") + length;
    QString shown;
    for (const char byte : session.left(shownCharacters))
        shown += byte > ' ' && byte < 0x7f ? QChar::fromLatin1(byte) : QChar(u'?');
    return shown + QStringLiteral("\u2026 ") + length;
}

GameStart GameStart::fromEnvironment(const QProcessEnvironment& environment)
{
    GameStart start;
    start.serviceText = environment.value(QString::fromLatin1(serviceVariable));
    start.session = environment.value(QString::fromLatin1(sessionVariable)).toUtf8();

    QStringList missing;
    if (start.serviceText.isEmpty())
        missing << QString::fromLatin1(serviceVariable);
    if (start.session.isEmpty())
        missing << QString::fromLatin1(sessionVariable);
    if (!missing.isEmpty()) {
        start.problem = QStringLiteral("%1 %2 not set: the launcher starts the game with the service address and "
                                       "a game session.")
                            .arg(missing.join(QStringLiteral(" and ")),
                                 missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are"));
        return start;
    }

    QUrl service(start.serviceText, QUrl::StrictMode);
    const QString scheme = service.scheme().toLower();
    if (!service.isValid() || (scheme != u"http" && scheme != u"https") || service.host().isEmpty() ||
        service.hasQuery() || service.hasFragment() || !service.userInfo().isEmpty()) {
        start.problem = QStringLiteral("%1 is not an http or https address of the service.")
                            .arg(QString::fromLatin1(serviceVariable));
        return start;
    }
    // Addresses under the service are relative to a base that ends in "/".
    if (!service.path().endsWith(u'/'))
        service.setPath(service.path() + u'/');
    start.service = service;
    return start;
}

} // namespace quenholt::demogame
