#include "gamewindow.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace quenholt::demogame {

namespace {

// The game's night-sky colours.
constexpr const char* nightSkyStyle = R"css(
QWidget#page { background: #0A121C; }
QWidget { font-family: "Barlow", "DejaVu Sans", sans-serif; font-size: 14px; color: #EEF2F6; }
QLabel#title { color: #F4B247; font-size: 44px; font-weight: 700; letter-spacing: 10px; }
QLabel#tagline { color: #9FB0C2; font-size: 13px; letter-spacing: 2px; }
QFrame#card { background: rgba(13, 22, 34, 224); border: 1px solid #1B2A3B; border-radius: 10px; }
QLabel#label { color: #9FB0C2; font-size: 11px; font-weight: 700; letter-spacing: 2px; }
QLabel#value { color: #EEF2F6; font-family: "DejaVu Sans Mono", monospace; font-size: 13px; }
QLabel#status { font-size: 20px; font-weight: 700; }
QLabel#status[state="waiting"] { color: #9FB0C2; }
QLabel#status[state="good"] { color: #6FC3BF; }
QLabel#status[state="problem"] { color: #EE8B7C; }
QLabel#detail { color: #9FB0C2; }
QPushButton { background: #0C1521; color: #EEF2F6; border: 1px solid #2A3B4E; border-radius: 6px;
              padding: 8px 18px; font-weight: 600; }
QPushButton:hover { border-color: #F4B247; }
QPushButton:focus { border-color: #F4B247; }
QPushButton:disabled { color: #6B7C8E; border-color: #1B2A3B; }
QPushButton#main { background: #F4B247; color: #0A121C; border-color: #F4B247; }
QPushButton#main:hover { background: #F7C46E; }
)css";

QLabel* label(const QString& text, const char* role, QWidget* parent)
{
    auto* result = new QLabel(text, parent);
    result->setObjectName(QString::fromLatin1(role));
    return result;
}

void setState(QLabel* status, const char* state)
{
    status->setProperty("state", QString::fromLatin1(state));
    // A property the style sheet selects on takes effect only when the style is applied again.
    status->style()->unpolish(status);
    status->style()->polish(status);
}

} // namespace

GameWindow::GameWindow(GameStart game, QWidget* parent)
    : QWidget(parent)
    , m_game(std::move(game))
{
    setObjectName(QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(QStringLiteral("VELDSPIRE"));
    setStyleSheet(QString::fromLatin1(nightSkyStyle));
    setMinimumSize(620, 420);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 36, 40, 32);
    page->setSpacing(6);

    auto* title = label(QStringLiteral("VELDSPIRE"), "title", this);
    title->setAlignment(Qt::AlignHCenter);
    page->addWidget(title);
    auto* tagline = label(QStringLiteral("DEMO GAME \u00B7 STARTED BY THE LAUNCHER"), "tagline", this);
    tagline->setAlignment(Qt::AlignHCenter);
    page->addWidget(tagline);
    page->addSpacing(24);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("card"));
    auto* values = new QGridLayout(card);
    values->setContentsMargins(22, 18, 22, 18);
    values->setHorizontalSpacing(18);
    values->setVerticalSpacing(12);
    const std::pair<const char*, QString> rows[] = {
        {"SERVICE", m_game.serviceText.isEmpty() ? QStringLiteral("(not set)") : m_game.serviceText},
        {"SESSION", m_game.shortenedSession()},
    };
    int row = 0;
    for (const auto& [name, text] : rows) {
        values->addWidget(label(QString::fromLatin1(name), "label", card), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        QLabel* value = label(text, "value", card);
        value->setTextFormat(Qt::PlainText);
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        values->addWidget(value, row, 1);
        ++row;
    }
    values->setColumnStretch(1, 1);
    page->addWidget(card);
    page->addSpacing(22);

    m_status = label({}, "status", this);
    page->addWidget(m_status);
    m_detail = label({}, "detail", this);
    m_detail->setWordWrap(true);
    m_detail->setTextFormat(Qt::PlainText);
    page->addWidget(m_detail);
    page->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_again = new QPushButton(QStringLiteral("Check again"), this);
    connect(m_again, &QPushButton::clicked, this, &GameWindow::checkSession);
    buttons->addWidget(m_again);
    auto* quit = new QPushButton(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("main"));
    connect(quit, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(quit);
    page->addLayout(buttons);

    connect(&m_check, &SessionCheck::finished, this, &GameWindow::showResult);
}

void GameWindow::checkSession()
{
    m_status->setText(QStringLiteral("Checking the session\u2026"));
    setState(m_status, "waiting");
    m_detail->clear();
    m_again->setEnabled(false);
    m_check.start(m_game);
}

void GameWindow::showResult(const CheckResult& result)
{
    if (result.accepted) {
        m_status->setText(QStringLiteral("Session accepted"));
        setState(m_status, "good");
        m_detail->setText(QStringLiteral("Signed in as %1. Enjoy the night sky.").arg(result.account));
    } else {
        m_status->setText(QStringLiteral("Session not accepted"));
        setState(m_status, "problem");
        m_detail->setText(result.problem);
    }
    m_again->setEnabled(m_game.isUsable());
    emit checked(result);
}

} // namespace quenholt::demogame
