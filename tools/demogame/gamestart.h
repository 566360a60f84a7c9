#pragma once

// What the launcher hands the game when it starts it: the service address and a short-lived game
// session, in two environment variables.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace quenholt::demogame {

inline constexpr const char* sessionVariable = "QUENHOLT_SESSION";
inline constexpr const char* serviceVariable = "QUENHOLT_API_URL";

struct GameStart {
    QString serviceText; // the service address as given, in full
    QUrl service;        // the same, checked: http or https with a host, ending in "/"
    QByteArray session;  // secret: shown and printed only through shortenedSession()
    QString problem;     // why the game can't check its session; empty when it can

    bool isUsable() const { return problem.isEmpty(); }
    // A few characters of the session and its length, enough to tell sessions apart.
    QString shortenedSession() const;

    static GameStart fromEnvironment(const QProcessEnvironment& environment);
};

} // namespace quenholt::demogame
