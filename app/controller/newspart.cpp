/*
 * Fetches devlog posts and keeps them in two forms, typed records for C++ and a list of maps for
 * QML, rebuilt together when the posts change.
 */
#include "controller/newspart.h"

#include "common/http.h"
#include "controller/setfield.h"

#include <QPointer>
#include <QVariantMap>

namespace quenholt {

NewsPart::NewsPart(Redraw redraw, QObject* parent)
    : QObject(parent)
    , m_redraw(std::move(redraw))
{
}

NewsPart::~NewsPart() = default;

void NewsPart::setNews(QList<NewsPost> posts)
{
    if (!setField(m_news, std::move(posts)))
        return;
    m_newsList.clear();
    for (const NewsPost& post : m_news)
        m_newsList.append(QVariantMap{{QStringLiteral("milestone"), post.milestone},
                                      {QStringLiteral("title"), post.title},
                                      {QStringLiteral("date"), post.date},
                                      {QStringLiteral("picture"), post.picture ? *post.picture : QUrl()},
                                      {QStringLiteral("link"), post.link}});
    emit newsChanged();
}

QCoro::Task<void> NewsPart::load(QUrl apiUrl)
{
    // The part can be destroyed while the fetch is suspended, so members are touched after the
    // co_await only if this pointer still holds.
    QPointer<NewsPart> self(this);
    if (!m_client)
        m_client = makeHttpClient();
    auto fetching = fetchNews(m_client.get(), std::move(apiUrl));
    QList<NewsPost> posts = co_await std::move(fetching);
    if (!self || posts.isEmpty())
        co_return;
    setNews(std::move(posts));
    // Redraws even when the same posts came back and setNews() announced nothing.
    m_redraw();
}

} // namespace quenholt
