#include "sessioncheck.h"

#include "gamestart.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace quenholt::demogame {

namespace {

constexpr int transferTimeoutMs = 15'000;
constexpr qint64 largestAnswer = 64 * 1024;

QString refusal(int status, const QByteArray& body)
{
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    const QString code = answer.value(QStringLiteral("code")).toString();
    if (status == 401)
        return code.isEmpty() ? QStringLiteral("The service refused the session (401).")
                              : QStringLiteral("The service refused the session (401, %1).").arg(code);
    return code.isEmpty() ? QStringLiteral("The service answered %1.").arg(status)
                          : QStringLiteral("The service answered %1 (%2).").arg(status).arg(code);
}

} // namespace

SessionCheck::SessionCheck(QObject* parent)
    : QObject(parent)
{
}

void SessionCheck::start(const GameStart& game)
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (!game.isUsable()) {
        const CheckResult result{false, {}, game.problem};
        QTimer::singleShot(0, this, [this, result] { emit finished(result); });
        return;
    }

    QNetworkRequest request(game.service.resolved(QUrl(QStringLiteral("game/session"))));
    request.setRawHeader("Authorization", "Bearer " + game.session);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(transferTimeoutMs);
    // A redirect would carry the session elsewhere: it counts as a refusal instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network.get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > largestAnswer)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

void SessionCheck::finish(QNetworkReply* reply)
{
    reply->deleteLater();
    CheckResult result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply->read(largestAnswer);
    if (!status.isValid()) {
        result.problem = QStringLiteral("The service can't be reached (%1).").arg(reply->errorString());
    } else if (status.toInt() != 200) {
        result.problem = refusal(status.toInt(), body);
    } else {
        const QJsonValue email = QJsonDocument::fromJson(body).object().value(QStringLiteral("email"));
        if (reply->error() != QNetworkReply::NoError || !email.isString()) {
            result.problem = QStringLiteral("The service's answer was not understood.");
        } else {
            result.accepted = true;
            result.account = email.toString();
        }
    }
    emit finished(result);
}

} // namespace quenholt::demogame
