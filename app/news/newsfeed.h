#pragma once

// The devlog feed: the service's list of devlog posts, read strictly into at most nine posts for the
// news carousel. Nothing here fails loudly: whatever goes wrong gives an empty list, and the screen
// keeps the posts it showed before.

#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace quenholt {

// One devlog post.
struct NewsPost {
    QString milestone;           // at most 12 characters, or empty
    QString title;               // 1 to 80 characters
    QString date;                // "dddd-dd-dd" exactly as the feed gives it, or empty
    std::optional<QUrl> picture; // a WebP image
    QUrl link;                   // the post's page

    bool operator==(const NewsPost&) const = default;
};

// The limit on the whole feed request: connection, headers and body.
inline constexpr std::chrono::milliseconds newsTimeLimit{10'000};

// Reads "devlog/feed.json" under `baseAddress` with `http` (owned by the caller, who must keep it
// until the result is in). Any failure of the request or the document gives an empty list.
QCoro::Task<QList<NewsPost>> fetchNews(QNetworkAccessManager* http, QUrl baseAddress,
                                       std::chrono::milliseconds limit = newsTimeLimit);

// The posts of a feed document; post pages and pictures are addressed under `baseAddress`. A text
// that is not a feed gives an empty list; entries that are not posts are skipped.
QList<NewsPost> parseNews(const QString& text, const QUrl& baseAddress);

} // namespace quenholt
