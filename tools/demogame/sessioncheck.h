#pragma once

// Asks the service whether the game session is good: GET "game/session" under the service address,
// with the session as the bearer token. The service answers 200 with the account's "email", or
// refuses (401 with a "code").

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;

namespace quenholt::demogame {

struct GameStart;

struct CheckResult {
    bool accepted = false;
    QString account; // accepted: the account's e-mail address
    QString problem; // refused or failed: what happened, for the player
};

class SessionCheck : public QObject {
    Q_OBJECT
public:
    explicit SessionCheck(QObject* parent = nullptr);

    // One check at a time: a new start abandons the one under way. Ends with finished().
    void start(const GameStart& game);

signals:
    void finished(const quenholt::demogame::CheckResult& result);

private:
    void finish(QNetworkReply* reply);

    QNetworkAccessManager m_network;
    QPointer<QNetworkReply> m_reply;
};

} // namespace quenholt::demogame
