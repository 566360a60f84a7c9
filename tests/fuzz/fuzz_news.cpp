// The devlog feed as the service could send it: any text gives a list of at most nine posts, each
// with a link under the service's address; never a failure.

#include "fuzzing.h"

#include "news/newsfeed.h"

#include <QUrl>

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QUrl base(QStringLiteral("http://127.0.0.1:9/service/"));
    const QList<NewsPost> posts = parseNews(QString::fromUtf8(fuzz::bytesOf(data, size)), base);
    if (posts.size() > 9)
        __builtin_trap();
    for (const NewsPost& post : posts) {
        if (!post.link.toString().startsWith(base.toString()) || post.title.isEmpty() || post.title.size() > 80)
            __builtin_trap();
    }
    return 0;
}
