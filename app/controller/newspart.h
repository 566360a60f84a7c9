#pragma once

// The devlog posts the screen's strip shows, and the HTTP client they are fetched with (made at first
// use, closed with the part). A feed that fails or is empty leaves the posts shown as they were.

#include "controller/seams.h"
#include "news/newsfeed.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <QVariantList>

#include <QCoroTask>

#include <memory>

namespace quenholt {

class NewsPart : public QObject {
    Q_OBJECT
    // {milestone, title, date, picture, link} per post
    Q_PROPERTY(QVariantList news READ newsList NOTIFY newsChanged)

public:
    NewsPart(Redraw redraw, QObject* parent);
    ~NewsPart() override;

    const QList<NewsPost>& news() const { return m_news; }
    QVariantList newsList() const { return m_newsList; }

    void setNews(QList<NewsPost> posts);

    // Fetches the feed of the service at `apiUrl`.
    QCoro::Task<void> load(QUrl apiUrl);

signals:
    void newsChanged();

private:
    Redraw m_redraw;
    QList<NewsPost> m_news;
    QVariantList m_newsList;
    std::unique_ptr<QNetworkAccessManager> m_client;
};

} // namespace quenholt
