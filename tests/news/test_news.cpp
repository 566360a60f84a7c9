// The devlog feed: reading the feed document strictly, and fetching it from the development service
// (canned answers for the odd cases, the service's own devlog for the whole path).

#include "news/newsfeed.h"
#include "support/loopback.h"

#include "common/http.h"
#include "devserver/devserver.h"
#include "support/awaittask.h"
#include "support/deepjson.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSet>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

using namespace quenholt;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Checks that the feed document is read into a list of posts under strict rules, and that fetching
// it turns an HTTP answer into the same kind of list. The parsing tests build small JSON texts and
// hand them straight to parseNews. The fetching tests go through a development service on
// loopback, shared by the whole run, which gives either a canned answer set by the test or its own
// devlog. Canned answers and the record of requests seen are cleared before each test row, and
// several tests count those requests before making more of their own.
Q_DECLARE_METATYPE(quenholt::NewsPost)

namespace quenholt {

// QCOMPARE finds this by argument-dependent lookup, so it has to stand in the namespace of
// NewsPost. Without it a failed comparison could not show the posts' contents.
char* toString(const NewsPost& post)
{
    // The one arg() call with five strings replaces the markers in a single pass, so a title that
    // itself holds "%5" is printed as it is.
    const QString text =
        QStringLiteral("NewsPost(milestone \"%1\", title \"%2\", date \"%3\", picture %4, link %5)")
            .arg(post.milestone, post.title, post.date,
                 post.picture ? post.picture->toString() : QStringLiteral("none"), post.link.toString());
    // Qt Test frees the text with delete[], which matches the new[] inside qstrdup.
    return qstrdup(text.toUtf8().constData());
}

} // namespace quenholt

namespace {

using quenholt::test::deadAddress;

// Must stay in step with devlogAddress below, which is this address plus "devlog/"; the expected
// links are built from that one while parseNews is given this one.
const QUrl base(QStringLiteral("https://service.example.test/game/"));
const QString devlogAddress = QStringLiteral("https://service.example.test/game/devlog/");

QByteArray text(const Json& value)
{
    // dump() leaves non-ASCII characters as UTF-8 and throws on invalid UTF-8, so strings in the
    // tables must be valid. Broken bytes are tested through the raw bodies of the fetching rows
    // instead.
    return QByteArray::fromStdString(value.dump());
}

QByteArray feedOf(const Json& entries)
{
    return text(Json{{"posts", entries}});
}

// A post as the feed at `base` gives it; `pictureFile` is the picture's name under "devlog/".
NewsPost post(const QString& slug, const QString& title, const QString& milestone = {}, const QString& date = {},
              const QString& pictureFile = {})
{
    // An empty file name stands for a post without a picture, which is an unset optional and not
    // an empty address.
    std::optional<QUrl> picture;
    if (!pictureFile.isEmpty())
        picture = QUrl(devlogAddress + pictureFile);
    // A milestone or date left out is a null QString here, while some rows pass "". QString's ==
    // treats the two as equal, so either form can be expected.
    return NewsPost{milestone, title, date, picture, QUrl(devlogAddress + slug)};
}

QList<NewsPost> none()
{
    return {};
}

QList<NewsPost> only(const NewsPost& kept)
{
    return {kept};
}

std::string repeated(const std::string& unit, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += unit;
    return out;
}

// Text outside the Basic Multilingual Plane: each character is two UTF-16 code units.
std::string wide(int characters)
{
    // One character is four bytes in UTF-8 and two units in a QString, so wide(40) is 160 bytes
    // and 80 units. This lets the length rows tell which of the three is counted.
    return repeated("\xf0\x9d\x94\x84", characters); // U+1D504
}

QString q(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

Json numbered(int n)
{
    // The slug has the same form as in numberedSlugs, so a feed of these can be compared with that
    // list.
    return Json{{"slug", "post-" + std::to_string(n)}, {"title", "Post " + std::to_string(n)}};
}

QStringList numberedSlugs(int from, int to)
{
    QStringList slugs;
    for (int n = from; n <= to; ++n)
        slugs << QStringLiteral("post-%1").arg(n);
    return slugs;
}

QStringList slugsOf(const QList<NewsPost>& posts)
{
    QStringList slugs;
    // The slug is the last segment of a link, so fileName() gives it back: ".../devlog/post-3"
    // becomes "post-3".
    for (const NewsPost& p : posts)
        slugs << p.link.fileName();
    return slugs;
}

// Both accented letters exist in Latin-1, so toLatin1() loses nothing, yet their bytes differ
// between Latin-1 and UTF-8. A wrong choice of character set therefore changes the title or spoils
// the text.
const QString festivalTitle = QStringLiteral("F\u00eate \u00e0 Veldspire");

// A feed with one post of the given title, as JSON text.
QString festivalFeed(const QString& title)
{
    return QStringLiteral(R"({"posts":[{"slug":"festival","title":"%1"}]})").arg(title);
}

// A loopback HTTP server that gives every request one fixed response, for answers the development
// service can't give (its HTTP library always names a content type).
class FixedAnswerServer : public QObject {
public:
    explicit FixedAnswerServer(QByteArray response)
        : m_response(std::move(response))
    {
        // No port is given, so the system picks a free one, which address() reads back afterwards.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    QByteArray& request = m_requests[socket];
                    // A request head can arrive in several pieces, so they are gathered per socket
                    // until the blank line that ends it. A request body is not waited for, which
                    // is enough for a GET.
                    request += socket->readAll();
                    if (request.contains("\r\n\r\n")) {
                        socket->write(m_response);
                        // Closes after the bytes already queued have been written, so the answer
                        // is not cut short.
                        socket->disconnectFromHost();
                    }
                });
            }
        });
    }
    QUrl address() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_response;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

QByteArray encoded(QStringConverter::Encoding encoding, const QString& value)
{
    QStringEncoder encoder(encoding);
    // encode() gives a lazy result that refers to the encoder and the text; converting it to
    // QByteArray in the return does the work while both still exist. No byte order mark is
    // written, so the row that wants one adds it itself.
    return encoder.encode(value);
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in order. A slot named
// with "_data" fills the table for the slot of the same name without it, which then runs once per
// row.
class TestNews : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readsOnePost_data();
    void readsOnePost();
    void refusesDocuments_data();
    void refusesDocuments();
    void keepsAtMostNinePosts_data();
    void keepsAtMostNinePosts();
    void buildsAddressesUnderTheBase_data();
    void buildsAddressesUnderTheBase();

    void fetchesByTheAnswer_data();
    void fetchesByTheAnswer();
    void readsAnAnswerWithoutContentTypeAsLatin1();
    void fetchesUnderTheBasePath();
    void unreachableServiceGivesNothing();
    void readsTheServicesDevlog();
    void servesOnlyTheDevlogsOwnNames_data();
    void servesOnlyTheDevlogsOwnNames();

private:
    // Runs one fetch to its end and returns the posts. A failed task ends the whole program, so
    // each test that uses this also checks that refusals, timeouts and lost connections come back
    // as an empty list and not as an error.
    QList<NewsPost> fetch(QUrl from, std::chrono::milliseconds limit = newsTimeLimit)
    {
        auto outcome = test::await(fetchNews(m_http.get(), std::move(from), limit));
        if (!outcome.ok())
            qFatal("fetchNews failed: %s", outcome.errorText().c_str());
        return *outcome.value;
    }
    // Fetches an address directly, for comparing with what fetchNews made of it. An HTTP error
    // status is still a result here; qFatal is for a request that got no result at all. Each call
    // is also recorded by the service, so counts of requests seen must be taken first.
    HttpResponse get(const QUrl& address)
    {
        auto outcome = test::await(httpGet(m_http.get(), address, {}, HttpLimits{.total = 30s}));
        if (!outcome.ok())
            qFatal("GET %s failed: %s", qPrintable(address.toString()), outcome.errorText().c_str());
        return *outcome.value;
    }
    QUrl serviceAddress() const { return QUrl(q(m_server->baseUrl())); }

    std::unique_ptr<devserver::DevServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_http;
};

void TestNews::initTestCase()
{
    devserver::Options options;
    // The time PBKDF2 takes grows with this count, and no test here looks at a derived key, so a
    // small one will do.
    options.pbkdf2Iterations = 10;
    m_server = std::make_unique<devserver::DevServer>(options);
    m_server->start();
    m_http = std::make_unique<QNetworkAccessManager>();
}

void TestNews::init()
{
    // The service outlives the single test. A canned feed left from an earlier row would hide the
    // service's own devlog, and old requests would spoil the checks for exactly one.
    m_server->clearAnswers();
    m_server->clearSeen();
}

void TestNews::cleanupTestCase()
{
    // Taken down in the reverse of the order of creation, so the client's connections go before
    // the server they lead to.
    m_http.reset();
    m_server.reset();
}

// Each row gives one entry and the list expected from it. A bad slug or title loses the whole
// post, so none() is expected; a bad milestone, date or picture loses just that member, and the
// post stays.
void TestNews::readsOnePost_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QList<NewsPost>>("expected");

    // Round brackets matter: std::string{41, 'a'} would be a text of two characters, not 41
    // letters.
    const std::string slug41(41, 'a');
    const std::string slug42(42, 'a');
    const std::string title80(80, 't');
    const std::string title81(81, 't');

    QTest::newRow("every member, others ignored")
        << text(Json{{"slug", "forge-rework"},
                     {"title", "Forges and bellows"},
                     {"milestone", "Alpha 0.12"},
                     {"date", "2026-11-28"},
                     {"picture", true},
                     {"small", true},
                     {"author", "Old Harrow"}})
        << only(post("forge-rework", "Forges and bellows", "Alpha 0.12", "2026-11-28", "forge-rework-small.webp"));
    QTest::newRow("only slug and title") << text(Json{{"slug", "quiet"}, {"title", "Quiet week"}})
                                         << only(post("quiet", "Quiet week"));

    // The slug.
    QTest::newRow("slug with an upper-case letter") << text(Json{{"slug", "Forge"}, {"title", "T"}}) << none();
    QTest::newRow("slug with a space") << text(Json{{"slug", "forge rework"}, {"title", "T"}}) << none();
    QTest::newRow("slug with an underscore") << text(Json{{"slug", "forge_rework"}, {"title", "T"}}) << none();
    QTest::newRow("slug with a leading hyphen") << text(Json{{"slug", "-forge"}, {"title", "T"}}) << none();
    // A pattern ending in "$" would also match just before a final line break, so this row holds
    // the check to the true end of the text.
    QTest::newRow("slug with a trailing line break") << text(Json{{"slug", "forge\n"}, {"title", "T"}}) << none();
    QTest::newRow("slug with a non-ASCII letter") << text(Json{{"slug", "for\xc3\xa9"}, {"title", "T"}}) << none();
    QTest::newRow("slug with a slash") << text(Json{{"slug", "a/b"}, {"title", "T"}}) << none();
    QTest::newRow("empty slug") << text(Json{{"slug", ""}, {"title", "T"}}) << none();
    QTest::newRow("slug as a number") << text(Json{{"slug", 12}, {"title", "T"}}) << none();
    QTest::newRow("no slug") << text(Json{{"title", "T"}}) << none();
    QTest::newRow("slug of 41 characters")
        << text(Json{{"slug", slug41}, {"title", "T"}}) << only(post(q(slug41), "T"));
    QTest::newRow("slug of 42 characters") << text(Json{{"slug", slug42}, {"title", "T"}}) << none();
    QTest::newRow("one-character slug") << text(Json{{"slug", "7"}, {"title", "T"}}) << only(post("7", "T"));
    // A hyphen is refused at the start but allowed from the second character on, even as the last
    // one.
    QTest::newRow("slug with a trailing hyphen") << text(Json{{"slug", "a-"}, {"title", "T"}}) << only(post("a-", "T"));

    // The title.
    QTest::newRow("title of 80 characters")
        << text(Json{{"slug", "a"}, {"title", title80}}) << only(post("a", q(title80)));
    QTest::newRow("title of 81 characters") << text(Json{{"slug", "a"}, {"title", title81}}) << none();
    QTest::newRow("title of 80 accented letters")
        << text(Json{{"slug", "a"}, {"title", repeated("\xc3\xa9", 80)}}) << only(post("a", QString(80, QChar(0xe9))));
    // Lengths count UTF-16 units: 40 characters make exactly 80 and pass, while 41 make 82 and
    // fail although that is far below 80 characters. The row of 80 accented letters, 160 bytes in
    // UTF-8, rules out counting bytes.
    QTest::newRow("title of 80 UTF-16 units outside the BMP")
        << text(Json{{"slug", "a"}, {"title", wide(40)}}) << only(post("a", q(wide(40))));
    QTest::newRow("title of 82 UTF-16 units outside the BMP")
        << text(Json{{"slug", "a"}, {"title", wide(41)}}) << none();
    QTest::newRow("empty title") << text(Json{{"slug", "a"}, {"title", ""}}) << none();
    QTest::newRow("title as a number") << text(Json{{"slug", "a"}, {"title", 80}}) << none();
    QTest::newRow("no title") << text(Json{{"slug", "a"}}) << none();
    // Spaces and line breaks are kept exactly as given; whoever shows the title gets them too.
    QTest::newRow("title kept untrimmed")
        << text(Json{{"slug", "a"}, {"title", "  Spaced out \n"}}) << only(post("a", "  Spaced out \n"));

    // The milestone.
    QTest::newRow("milestone of 12 characters")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"milestone", "Alpha 0.12.3"}})
        << only(post("a", "T", "Alpha 0.12.3"));
    // "Alpha 0.12.3" has 12 characters and is kept, one digit more makes 13. A milestone that is
    // too long is dropped whole, not shortened.
    QTest::newRow("milestone of 13 characters")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"milestone", "Alpha 0.12.34"}}) << only(post("a", "T"));
    QTest::newRow("milestone of 12 UTF-16 units outside the BMP")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"milestone", wide(6)}}) << only(post("a", "T", q(wide(6))));
    QTest::newRow("milestone of 14 UTF-16 units outside the BMP")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"milestone", wide(7)}}) << only(post("a", "T"));
    QTest::newRow("milestone as a number")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"milestone", 12}}) << only(post("a", "T"));
    QTest::newRow("milestone null") << text(Json{{"slug", "a"}, {"title", "T"}, {"milestone", nullptr}})
                                    << only(post("a", "T"));

    // The date.
    QTest::newRow("date with a one-digit month")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"date", "2026-1-05"}}) << only(post("a", "T"));
    QTest::newRow("date with a time of day")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"date", "2026-11-28T10:00"}}) << only(post("a", "T"));
    QTest::newRow("date with a trailing line break")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"date", "2026-11-28\n"}}) << only(post("a", "T"));
    QTest::newRow("date with a leading space")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"date", " 2026-11-28"}}) << only(post("a", "T"));
    // These count as digits in Unicode, so a digit class that follows Unicode properties would
    // accept them. The date must be written in 0 to 9.
    QTest::newRow("date in Arabic-Indic digits")
        << text(Json{{"slug", "a"},
                     {"title", "T"},
                     {"date", "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa6-\xd9\xa1\xd9\xa1-\xd9\xa2\xd9\xa8"}})
        << only(post("a", "T"));
    // Just the shape of four, two and two digits is checked, not the calendar, and the date stays
    // text. Code that turns it into a real date has to expect values like this.
    QTest::newRow("date with month 99 and day 99")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"date", "2026-99-99"}}) << only(post("a", "T", "", "2026-99-99"));
    QTest::newRow("date as a number") << text(Json{{"slug", "a"}, {"title", "T"}, {"date", 20261128}})
                                      << only(post("a", "T"));

    // The picture.
    QTest::newRow("picture") << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", true}})
                             << only(post("a", "T", "", "", "a.webp"));
    // The picture counts only when it is the JSON value true. The string "true" or the number 1
    // gives no picture, and a true "small" does not bring it back.
    QTest::newRow("picture as the string true")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", "true"}, {"small", true}}) << only(post("a", "T"));
    QTest::newRow("picture as a number") << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", 1}})
                                         << only(post("a", "T"));
    QTest::newRow("picture null") << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", nullptr}})
                                  << only(post("a", "T"));
    QTest::newRow("picture false, small true")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", false}, {"small", true}}) << only(post("a", "T"));
    QTest::newRow("picture, small true") << text(
                                                Json{{"slug", "a"}, {"title", "T"}, {"picture", true}, {"small", true}})
                                         << only(post("a", "T", "", "", "a-small.webp"));
    QTest::newRow("picture, small false")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", true}, {"small", false}})
        << only(post("a", "T", "", "", "a.webp"));
    // "small" follows the same rule, but a wrong type here falls back to the full-size picture
    // instead of losing it.
    QTest::newRow("picture, small as the number 1")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", true}, {"small", 1}})
        << only(post("a", "T", "", "", "a.webp"));
    QTest::newRow("picture, small as the string true")
        << text(Json{{"slug", "a"}, {"title", "T"}, {"picture", true}, {"small", "true"}})
        << only(post("a", "T", "", "", "a.webp"));
}

void TestNews::readsOnePost()
{
    QFETCH(QByteArray, entry);
    QFETCH(QList<NewsPost>, expected);
    // The entry is put into the document as text, so parseNews sees the bytes as the row wrote
    // them.
    const QByteArray document = "{\"posts\":[" + entry + "]}";
    QCOMPARE(parseNews(QString::fromUtf8(document), base), expected);
}

// Each document here must give an empty list. The caller can't tell a broken feed from one that
// has no posts.
void TestNews::refusesDocuments_data()
{
    QTest::addColumn<QString>("document");
    // A post that would be kept in a proper feed, so the rows that wrap it can fail through
    // nothing but the shape around it.
    const QString valid = R"({"slug":"a","title":"T"})";
    QTest::newRow("not JSON") << "posts: a, b";
    QTest::newRow("empty text") << "";
    QTest::newRow("an array of posts") << "[" + valid + "]";
    QTest::newRow("no posts") << R"({"news":[)" + valid + "]}";
    QTest::newRow("posts null") << R"({"posts":null})";
    QTest::newRow("posts an object") << R"({"posts":{"a":)" + valid + "}}";
    QTest::newRow("posts a string") << R"({"posts":"[]"})";
    // A reader that stops after the first complete value would accept this one, so the rest of the
    // text must be looked at as well.
    QTest::newRow("text after the document") << R"({"posts":[)" + valid + "]} x";
    QTest::newRow("a number") << "42";
    QTest::newRow("null") << "null";
    // A parser or destructor that calls itself once per level could run out of stack here. The row
    // needs an empty list back, not a crash.
    QTest::newRow("100,000 deep") << QString::fromLatin1(test::nestedArrays(test::hostileDepth));
    QTest::newRow("posts 100,000 deep") << QString::fromLatin1(test::nestedUnder("posts", test::hostileDepth));
    QTest::newRow("no posts in the list") << R"({"posts":[]})";
    // The last entry is an object with both members, but its upper-case slug rules it out, so
    // nothing is left.
    QTest::newRow("only entries that are not posts") << R"({"posts":[1,"two",null,[],true,{"slug":"A","title":"T"}]})";
}

void TestNews::refusesDocuments()
{
    QFETCH(QString, document);
    QCOMPARE(parseNews(document, base), none());
}

void TestNews::keepsAtMostNinePosts_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("slugs");

    Json twelve = Json::array();
    for (int n = 1; n <= 12; ++n)
        twelve.push_back(numbered(n));
    QTest::newRow("12 posts: the first 9 in feed order") << feedOf(twelve) << numberedSlugs(1, 9);

    // The limit counts posts kept, not entries read: stopping after nine entries would give post-1
    // to post-6 here, since three are used up by non-objects.
    Json afterNonObjects = Json::array({Json(1), Json("two"), Json(3.5)});
    for (int n = 1; n <= 10; ++n)
        afterNonObjects.push_back(numbered(n));
    QTest::newRow("3 non-objects, then 10 posts") << feedOf(afterNonObjects) << numberedSlugs(1, 9);

    Json mixed = Json::array();
    for (int n = 1; n <= 10; ++n) {
        mixed.push_back(numbered(n));
        // Adds an object with a bad slug after posts 3 and 9 and an empty array after post 6. That
        // makes post-9 the 11th entry; a limit on entries read would stop at post-7.
        if (n % 3 == 0)
            mixed.push_back(n % 2 ? Json{{"slug", "Bad"}, {"title", "T"}} : Json::array());
    }
    QTest::newRow("skipped entries among 10 posts") << feedOf(mixed) << numberedSlugs(1, 9);

    Json nine = Json::array();
    for (int n = 1; n <= 9; ++n)
        nine.push_back(numbered(n));
    // Comes after the ninth post, so it must not change a list that is already full.
    nine.push_back(nullptr);
    QTest::newRow("9 posts and a non-object") << feedOf(nine) << numberedSlugs(1, 9);

    Json five = Json::array();
    // Counts down, so a reader that sorted by slug would give a different list; the feed's own
    // order has to be kept.
    for (int n = 5; n >= 1; --n)
        five.push_back(numbered(n));
    QTest::newRow("5 posts in their own order")
        << feedOf(five) << QStringList{"post-5", "post-4", "post-3", "post-2", "post-1"};
}

void TestNews::keepsAtMostNinePosts()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, slugs);
    QCOMPARE(slugsOf(parseNews(QString::fromUtf8(document), base)), slugs);
}

void TestNews::buildsAddressesUnderTheBase_data()
{
    QTest::addColumn<QUrl>("baseAddress");
    QTest::addColumn<QUrl>("link");
    QTest::addColumn<QUrl>("picture");
    QTest::addColumn<QUrl>("smallPicture");
    QTest::newRow("service at the root") << QUrl("http://127.0.0.1:8765/") << QUrl("http://127.0.0.1:8765/devlog/a-b")
                                         << QUrl("http://127.0.0.1:8765/devlog/a-b.webp")
                                         << QUrl("http://127.0.0.1:8765/devlog/a-b-small.webp");
    // The base's own path must survive. Joining with "/devlog/" instead of "devlog/" would replace
    // "/api/v2/" and lose it.
    QTest::newRow("service under a path")
        << QUrl("https://service.example.test/api/v2/") << QUrl("https://service.example.test/api/v2/devlog/a-b")
        << QUrl("https://service.example.test/api/v2/devlog/a-b.webp")
        << QUrl("https://service.example.test/api/v2/devlog/a-b-small.webp");
}

void TestNews::buildsAddressesUnderTheBase()
{
    QFETCH(QUrl, baseAddress);
    QFETCH(QUrl, link);
    QFETCH(QUrl, picture);
    QFETCH(QUrl, smallPicture);
    const auto posts = parseNews(R"({"posts":[{"slug":"a-b","title":"T","picture":true},
                                              {"slug":"a-b","title":"T","picture":true,"small":true}]})",
                                 baseAddress);
    // QCOMPARE leaves the test when it fails, so this also keeps the indexing below in range.
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts[0].link, link);
    QCOMPARE(posts[0].picture, std::optional(picture));
    QCOMPARE(posts[1].link, link);
    QCOMPARE(posts[1].picture, std::optional(smallPicture));
}

// Each row gives the answer the service sends, the time it waits, the time allowed, and the titles
// that should come out; no titles means the answer was turned down.
void TestNews::fetchesByTheAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<QStringList>("titles");

    const QString feed = festivalFeed(festivalTitle);
    const QByteArray utf8 = feed.toUtf8();
    // In Latin-1 each accented letter is one byte above 127, here followed by an ASCII character,
    // which is not valid UTF-8. Read as UTF-8 the answer must be refused, not patched with
    // replacement characters.
    const QByteArray latin1 = feed.toLatin1();
    const QByteArray json = "application/json";
    const QStringList festival{festivalTitle};
    const QStringList nothing;
    const int limit = 10'000;

    QTest::newRow("200 JSON") << 200 << json << utf8 << 0 << limit << festival;
    QTest::newRow("404") << 404 << json << utf8 << 0 << limit << nothing;
    QTest::newRow("500") << 500 << json << utf8 << 0 << limit << nothing;
    // A success status other than 200 is refused too, even with a good body.
    QTest::newRow("201") << 201 << json << utf8 << 0 << limit << nothing;
    QTest::newRow("not JSON") << 200 << json << QByteArray("<html>devlog</html>") << 0 << limit << nothing;
    QTest::newRow("a JSON array") << 200 << json << QByteArray(R"([{"slug":"a","title":"T"}])") << 0 << limit
                                  << nothing;
    QTest::newRow("an object without posts") << 200 << json << QByteArray(R"({"items":[]})") << 0 << limit << nothing;
    // The answer would be good, but it comes after 5 seconds against a limit of 300 milliseconds.
    QTest::newRow("slower than the limit") << 200 << json << utf8 << 5'000 << 300 << nothing;
    QTest::newRow("quicker than the limit") << 200 << json << utf8 << 100 << limit << festival;
    // The raw string sends the escape itself, not a character. Half a surrogate pair becomes
    // U+FFFD in that title alone, and the post after it is still read.
    QTest::newRow("a lone surrogate in one title")
        << 200 << json << QByteArray(R"({"posts":[{"slug":"a","title":"F\ud800te"},{"slug":"b","title":"Quiet"}]})")
        << 0 << limit << QStringList{QStringLiteral("F\ufffdte"), QStringLiteral("Quiet")};

    // The character set.
    QTest::newRow("JSON without a charset is UTF-8, invalid bytes") << 200 << json << latin1 << 0 << limit << nothing;
    QTest::newRow("charset quoted, names in other cases")
        << 200 << QByteArray(R"(Application/JSON; Charset="UTF-8")") << utf8 << 0 << limit << festival;
    // The body is really UTF-8, but is read one byte per character, so each accented letter turns
    // into two. The JSON marks are ASCII and still parse, so a post with a garbled title is the
    // expected result.
    QTest::newRow("other types without a charset are Latin-1")
        << 200 << QByteArray("text/plain") << utf8 << 0 << limit
        << QStringList{QString::fromLatin1(festivalTitle.toUtf8())};
    QTest::newRow("JSON in ISO-8859-1") << 200 << QByteArray("application/json; charset=ISO-8859-1") << latin1 << 0
                                        << limit << festival;
    QTest::newRow("text in latin1") << 200 << QByteArray("text/plain;charset=latin1") << latin1 << 0 << limit
                                    << festival;
    QTest::newRow("UTF-16LE") << 200 << QByteArray("application/json; charset=utf-16le")
                              << encoded(QStringConverter::Utf16LE, feed) << 0 << limit << festival;
    // The mark chooses the byte order and must be taken off before parsing, as it is not part of
    // the JSON text.
    QTest::newRow("UTF-16 with a little-endian mark")
        << 200 << QByteArray("application/json; charset=utf-16")
        << QByteArray("\xff\xfe") + encoded(QStringConverter::Utf16LE, feed) << 0 << limit << festival;
    QTest::newRow("UTF-16 without a mark is big-endian")
        << 200 << QByteArray("application/json; charset=utf-16") << encoded(QStringConverter::Utf16BE, feed) << 0
        << limit << festival;
    // The escapes keep the body within ASCII; the JSON reader turns them into the accented
    // letters, so the usual title comes out.
    QTest::newRow("US-ASCII with escapes")
        << 200 << QByteArray("application/json; charset=us-ascii")
        << festivalFeed(R"(F\u00eate \u00e0 Veldspire)").toLatin1() << 0 << limit << festival;
    QTest::newRow("US-ASCII with a byte above 127")
        << 200 << QByteArray("application/json; charset=us-ascii") << latin1 << 0 << limit << nothing;
    // The bytes are good UTF-8, but a charset that isn't known is refused and not guessed at.
    QTest::newRow("an unknown charset") << 200 << QByteArray("application/json; charset=x-quenholt") << utf8 << 0
                                        << limit << nothing;
}

void TestNews::fetchesByTheAnswer()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(int, limitMs);
    QFETCH(QStringList, titles);

    // toStdString() on a QByteArray keeps its full length, so the zero bytes in the UTF-16 bodies
    // reach the service.
    m_server->answer("devlog/feed.json", devserver::CannedAnswer{status, body.toStdString(), contentType.toStdString(),
                                                                 std::chrono::milliseconds(delayMs)});
    const QList<NewsPost> posts = fetch(serviceAddress(), std::chrono::milliseconds(limitMs));
    QStringList seenTitles;
    for (const NewsPost& p : posts)
        seenTitles << p.title;
    QCOMPARE(seenTitles, titles);
    // Exactly one request, also for error answers and the timeout, so a failed fetch is not tried
    // again. This has to come before the get() below, which adds a second.
    QCOMPARE(m_server->seen("devlog/feed.json").size(), 1u);

    // The answer carried the content type the row names (an absent one stays absent).
    if (delayMs < limitMs) {
        // Asks for the same canned answer again to make sure the row tested the header it names.
        // The row that times out is left out, as this would wait for its whole delay.
        const HttpResponse answer = get(serviceAddress().resolved(QUrl("devlog/feed.json")));
        QCOMPARE(answer.contentType, contentType);
    }
}

void TestNews::readsAnAnswerWithoutContentTypeAsLatin1()
{
    const QByteArray body = festivalFeed(festivalTitle).toUtf8();
    // The length is that of the UTF-8 bytes, which is larger than the number of characters in the
    // text.
    FixedAnswerServer server("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
    // The server lives on this thread, so it can answer because waiting for the fetch runs the
    // event loop.
    const QList<NewsPost> posts = fetch(server.address());
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts[0].title, QString::fromLatin1(festivalTitle.toUtf8()));
}

void TestNews::fetchesUnderTheBasePath()
{
    // If the base path were dropped, the request would go to "devlog/feed.json" and get the
    // service's own nine posts, so the check for one post would fail.
    m_server->answer("game/v2/devlog/feed.json",
                     devserver::CannedAnswer{200, R"({"posts":[{"slug":"a","title":"T","picture":true}]})"});
    const QUrl under = serviceAddress().resolved(QUrl("game/v2/"));
    const QList<NewsPost> posts = fetch(under);
    QCOMPARE(posts.size(), 1);
    QCOMPARE(posts[0].link, serviceAddress().resolved(QUrl("game/v2/devlog/a")));
    QCOMPARE(posts[0].picture, std::optional(serviceAddress().resolved(QUrl("game/v2/devlog/a.webp"))));
}

void TestNews::unreachableServiceGivesNothing()
{
    // A refused connection must look like an empty feed; a failed task would end the program in
    // fetch().
    QCOMPARE(fetch(deadAddress()), none());
}

void TestNews::readsTheServicesDevlog()
{
    const QUrl service = serviceAddress();
    // No canned answer is set, so this reads the service's own devlog.
    const QList<NewsPost> posts = fetch(service);
    QCOMPARE(posts.size(), 9);

    // One plain GET of the feed, with nothing of the launcher's own added.
    const auto requests = m_server->seen("devlog/feed.json");
    // Taken before the direct get() of the same feed further down, which would count as a second
    // request.
    QCOMPARE(requests.size(), 1u);
    QCOMPARE(q(requests[0].method), QStringLiteral("GET"));
    QVERIFY(requests[0].body.empty());
    QVERIFY(!requests[0].headers.contains("authorization"));
    QVERIFY(!requests[0].headers.contains("content-type"));

    // The service's feed lists more than nine posts and entries that must be skipped before the
    // ninth post kept.
    const HttpResponse feed = get(service.resolved(QUrl("devlog/feed.json")));
    QCOMPARE(feed.status, 200);
    QCOMPARE(feed.contentType, QByteArray("application/json"));
    const Json document = Json::parse(feed.body.toStdString());
    QSet<QString> kept;
    for (const NewsPost& p : posts)
        kept.insert(p.link.fileName());
    // A set drops repeats, so nine here also means that no slug was kept twice.
    QCOMPARE(kept.size(), 9);
    int objects = 0, skippedObjects = 0, skippedOthers = 0, keptSoFar = 0;
    for (const Json& entry : document.at("posts")) {
        if (entry.is_object())
            ++objects;
        // is_object() has to be tested first, and contains() before the lookup: on a const Json,
        // operator[] must not be used with a key that is absent.
        const bool isKept = entry.is_object() && entry.contains("slug") && entry["slug"].is_string() &&
                            kept.contains(q(entry["slug"].get<std::string>()));
        if (isKept)
            ++keptSoFar;
        else if (keptSoFar < 9)
            ++(entry.is_object() ? skippedObjects : skippedOthers);
    }
    // Skipped entries are counted until the ninth kept post. Nine of the remaining 12 or more
    // objects are the kept ones, so at least three more follow that the limit cuts off. With one
    // skipped object, for example, the feed needs at least 13.
    QVERIFY(objects >= 12 + skippedObjects);
    QVERIFY(skippedObjects > 0);
    QVERIFY(skippedOthers > 0);

    int withFull = 0, withSmall = 0, without = 0;
    for (const NewsPost& p : posts) {
        QVERIFY(!p.title.isEmpty());
        QVERIFY(p.link.toString().startsWith(service.toString() + "devlog/"));

        const HttpResponse page = get(p.link);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.contentType, QByteArray("text/html; charset=utf-8"));
        // The page holds the title in HTML-escaped form, so a title with "&" would not be found as
        // plain text.
        QVERIFY2(page.body.contains(p.title.toHtmlEscaped().toUtf8()), qPrintable(p.link.toString()));

        if (!p.picture) {
            ++without;
            continue;
        }
        const bool small = p.picture->fileName().endsWith("-small.webp");
        ++(small ? withSmall : withFull);
        const HttpResponse picture = get(*p.picture);
        QCOMPARE(picture.status, 200);
        QCOMPARE(picture.contentType, QByteArray("image/webp"));
        const QImage image = QImage::fromData(picture.body);
        // A null image means the data could not be decoded, which also happens when Qt's WebP
        // image plugin is not installed.
        QVERIFY2(!image.isNull(), qPrintable(p.picture->toString()));

        // The page shows the full-size picture by an address relative to its own.
        static const QRegularExpression source(R"re(<img src="([^"]+)")re");
        const auto match = source.match(QString::fromUtf8(page.body));
        QVERIFY(match.hasMatch());
        // The page's address ends in the slug with no slash, so a relative name replaces that last
        // segment: "a.webp" on ".../devlog/a" gives ".../devlog/a.webp".
        const QUrl shown = p.link.resolved(QUrl(match.captured(1)));
        QCOMPARE(shown.fileName(), p.link.fileName() + ".webp");
        if (small) {
            // The feed gave the small picture, so the full one shown on the page is a different
            // file and must be the wider of the two.
            const HttpResponse full = get(shown);
            QCOMPARE(full.status, 200);
            QCOMPARE(full.contentType, QByteArray("image/webp"));
            const QImage fullImage = QImage::fromData(full.body);
            QVERIFY(!fullImage.isNull());
            QVERIFY(fullImage.width() > image.width());
        } else {
            QCOMPARE(shown, *p.picture);
        }
    }
    // Makes sure the devlog has a post of each kind; otherwise some branches of the loop could
    // pass without having run.
    QVERIFY(withFull > 0);
    QVERIFY(withSmall > 0);
    QVERIFY(without > 0);
}

void TestNews::servesOnlyTheDevlogsOwnNames_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("a post that does not exist") << QByteArray("GET") << "devlog/no-such-post" << 404;
    QTest::newRow("a malformed entry's slug") << QByteArray("GET") << "devlog/Road-Works" << 404;
    // The last row shows that this post does have a page, so the 404 is about the picture and not
    // the post.
    QTest::newRow("a picture of a post without one") << QByteArray("GET") << "devlog/launcher-1-11.webp" << 404;
    QTest::newRow("another picture format") << QByteArray("GET") << "devlog/harbour-district.png" << 404;
    QTest::newRow("the folder") << QByteArray("GET") << "devlog/" << 404;
    QTest::newRow("the feed at the top level") << QByteArray("GET") << "feed.json" << 404;
    // A known path with the wrong method gives 405, unlike the 404 of a name that isn't there.
    QTest::newRow("POST to the feed") << QByteArray("POST") << "devlog/feed.json" << 405;
    QTest::newRow("a post's page") << QByteArray("GET") << "devlog/launcher-1-11" << 200;
}

void TestNews::servesOnlyTheDevlogsOwnNames()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(int, status);
    const QUrl address = serviceAddress().resolved(QUrl(path));
    // Any method other than "POST" in a row is sent as GET.
    auto outcome = method == "POST"
                       ? test::await(httpPost(m_http.get(), address, "{}", {{"Content-Type", "application/json"}}))
                       : test::await(httpGet(m_http.get(), address));
    // A 404 or 405 still counts as a completed request; this fails just when there was no answer
    // to take a status from.
    QVERIFY2(outcome.ok(), outcome.errorText().c_str());
    QCOMPARE(outcome.value->status, status);
}

// A QCoreApplication is enough, as networking and decoding a QImage need no window system. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestNews)
#include "test_news.moc"
