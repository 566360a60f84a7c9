#pragma once

// The demo game's one window: the game's title, what the launcher started it with, and whether the
// service accepted its session.

#include "gamestart.h"
#include "sessioncheck.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace quenholt::demogame {

class GameWindow : public QWidget {
    Q_OBJECT
public:
    explicit GameWindow(GameStart game, QWidget* parent = nullptr);

    // Asks the service again; the window shows the question until the answer comes.
    void checkSession();

signals:
    void checked(const quenholt::demogame::CheckResult& result);

private:
    void showResult(const CheckResult& result);

    GameStart m_game;
    SessionCheck m_check;
    QLabel* m_status = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_again = nullptr;
};

} // namespace quenholt::demogame
