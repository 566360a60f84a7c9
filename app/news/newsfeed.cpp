/*
 * Fetches the devlog feed and turns it into a short list of checked posts. fetchNews requests the
 * document, bodyText decodes its bytes by the declared character set, and parseNews reads the JSON
 * and filters the entries; parseNews can also be used alone on a text already at hand. A fault in
 * the document as a whole ends in an empty list, while a fault in one entry costs that entry or
 * just one of its fields. The only state kept between calls is the two compiled patterns.
 */
#include "news/newsfeed.h"

#include "common/failure.h"
#include "common/http.h"
#include "common/json.h"
#include "common/log.h"
#include "common/url.h"
#include "news/log.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace quenholt {

namespace {

constexpr qsizetype largestPostCount = 9;
// Lengths are QString sizes, in UTF-16 units, so a character outside the basic plane, such as most
// emoji, counts as two.
constexpr qsizetype longestTitle = 80;
constexpr qsizetype longestMilestone = 12;

// Relative to the base address, which resolveAddress combines them with.
const QString feedAddress = QStringLiteral("devlog/feed.json");
const QString postPrefix = QStringLiteral("devlog/");
const QString pictureSuffix = QStringLiteral(".webp");
const QString smallPictureSuffix = QStringLiteral("-small.webp");

// The slug becomes part of the page and picture addresses. One letter or digit plus up to 40 more
// characters makes 41 at most, and with no slash, dot or percent sign it stays a single path
// segment.
const QString slugPatternText = QStringLiteral("^[a-z0-9][a-z0-9-]{0,40}$");
// Checks the shape, not the calendar: "9999-99-99" passes.
const QString datePatternText = QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$");

// The engine's "$" also matches before a final line break; anchoring the whole pattern at the very
// end of the text (\z) keeps a trailing line break out, as in ECMAScript. Without Unicode
// properties "\d" means the ASCII digits only.
QRegularExpression compiled(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern));
}

const QRegularExpression& slugPattern()
{
    // Compiled on the first call and then shared by later ones.
    static const QRegularExpression pattern = compiled(slugPatternText);
    return pattern;
}

const QRegularExpression& datePattern()
{
    static const QRegularExpression pattern = compiled(datePatternText);
    return pattern;
}

// utf16 and utf32 stand apart from their le and be forms because their byte order has to be found
// in the body.
enum class Charset { utf8, latin1, ascii, utf16, utf16le, utf16be, utf32, utf32le, utf32be };

// Character sets by their registered names and common aliases (compared in lower case).
std::optional<Charset> charsetNamed(const QByteArray& name)
{
    static const std::pair<const char*, Charset> known[] = {
        {"utf-8", Charset::utf8},         {"utf8", Charset::utf8},
        {"iso-8859-1", Charset::latin1},  {"iso8859-1", Charset::latin1},
        {"iso_8859-1", Charset::latin1},  {"iso_8859-1:1987", Charset::latin1},
        {"iso-ir-100", Charset::latin1},  {"latin1", Charset::latin1},
        {"latin-1", Charset::latin1},     {"l1", Charset::latin1},
        {"ibm819", Charset::latin1},      {"cp819", Charset::latin1},
        {"csisolatin1", Charset::latin1}, {"us-ascii", Charset::ascii},
        {"ascii", Charset::ascii},        {"ansi_x3.4-1968", Charset::ascii},
        {"iso646-us", Charset::ascii},    {"csascii", Charset::ascii},
        {"utf-16", Charset::utf16},       {"utf-16le", Charset::utf16le},
        {"utf-16be", Charset::utf16be},   {"utf-32", Charset::utf32},
        {"utf-32le", Charset::utf32le},   {"utf-32be", Charset::utf32be},
    };
    // The loop's own known is the name of one row and hides the table inside the body. The
    // comparison is exact, so the name must arrive in lower case, as mediaType delivers it.
    for (const auto& [known, charset] : known) {
        if (name == known)
            return charset;
    }
    return std::nullopt;
}

struct MediaType {
    QByteArray type;                   // lower case, e.g. "application/json"
    std::optional<QByteArray> charset; // lower case, unquoted; nothing when not named
};

// A Content-Type value: the media type and its "charset" parameter. Names are case-insensitive and
// a parameter's value may be quoted.
MediaType mediaType(const QByteArray& contentType)
{
    // For example, Application/JSON; Charset="UTF-8" gives the type "application/json" and the
    // charset "utf-8".
    const QList<QByteArray> parts = contentType.split(';');
    MediaType media{parts.value(0).trimmed().toLower(), std::nullopt};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // An empty value leaves the charset unset, so bodyText falls back to its default for the
        // type.
        if (!value.isEmpty())
            media.charset = value.toLower();
        // The first charset parameter decides, even when its value is empty.
        break;
    }
    return media;
}

// UTF-16 and UTF-32 without an order in their name: by the byte-order mark, else big-endian.
QStringConverter::Encoding unmarkedOrder(const QByteArray& body, Charset charset)
{
    if (charset == Charset::utf16)
        return body.startsWith("\xff\xfe") ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
    // The length is given because the mark contains zero bytes, at which a plain C string would
    // end after two of its four bytes.
    return body.startsWith(QByteArray("\xff\xfe\x00\x00", 4)) ? QStringConverter::Utf32LE : QStringConverter::Utf32BE;
}

// The body as text, decoded by the character set its Content-Type names; without one, JSON is
// UTF-8 and anything else Latin-1. Nothing when the character set is unknown or the bytes are not
// valid in it.
std::optional<QString> bodyText(const HttpResponse& response)
{
    const MediaType media = mediaType(response.contentType);
    Charset charset = media.type == "application/json" ? Charset::utf8 : Charset::latin1;
    if (media.charset) {
        const auto named = charsetNamed(*media.charset);
        // A named but unknown set gives up here instead of falling back to the default, which
        // could turn the bytes into wrong text.
        if (!named)
            return std::nullopt;
        charset = *named;
    }

    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    switch (charset) {
    case Charset::latin1:
        // Each byte value stands for a character in Latin-1, so this can't fail.
        return QString::fromLatin1(response.body);
    case Charset::ascii:
        // ASCII has seven bits. Without this test a byte of 0x80 or more would pass as a Latin-1
        // character.
        if (std::any_of(response.body.begin(), response.body.end(), [](char c) { return (uchar(c) & 0x80) != 0; }))
            return std::nullopt;
        return QString::fromLatin1(response.body);
    case Charset::utf8:
        encoding = QStringConverter::Utf8;
        break;
    case Charset::utf16:
    case Charset::utf32:
        encoding = unmarkedOrder(response.body, charset);
        break;
    case Charset::utf16le:
        encoding = QStringConverter::Utf16LE;
        break;
    case Charset::utf16be:
        encoding = QStringConverter::Utf16BE;
        break;
    case Charset::utf32le:
        encoding = QStringConverter::Utf32LE;
        break;
    case Charset::utf32be:
        encoding = QStringConverter::Utf32BE;
        break;
    }
    // Stateless: a sequence cut off at the end of the body is invalid too.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(response.body);
    // The error state is known only after decoding, so this has to follow decode.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Serves pages and pictures alike: the slug "first-light" leads to "devlog/first-light", and with
// a suffix to "devlog/first-light-small.webp".
QUrl postAddress(const QUrl& baseAddress, const QString& name)
{
    return resolveAddress(baseAddress, postPrefix + name);
}

} // namespace

// The base address is taken by value so the coroutine has its own copy after it resumes; a
// reference could outlive the caller's object.
QCoro::Task<QList<NewsPost>> fetchNews(QNetworkAccessManager* http, QUrl baseAddress, std::chrono::milliseconds limit)
{
    HttpResponse response;
    try {
        response = co_await httpGet(http, resolveAddress(baseAddress, feedAddress), {}, HttpLimits{.total = limit});
    } catch (const Failure& caught) {
        logCaught(newsLog, "fetching the news", caught);
        co_return QList<NewsPost>();
    }
    // Other statuses, including other successful ones, count as no news and leave no log line
    // here.
    if (response.status != 200)
        co_return QList<NewsPost>();
    const std::optional<QString> text = bodyText(response);
    if (!text)
        co_return QList<NewsPost>();
    co_return parseNews(*text, baseAddress);
}

QList<NewsPost> parseNews(const QString& text, const QUrl& baseAddress)
{
    Json document;
    try {
        // The text goes back to UTF-8 for the parser, whatever character set the body came in.
        document = parseJson(text.toUtf8());
    } catch (const FormatError& caught) {
        logCaught(newsLog, "reading the news", caught);
        return {};
    }
    if (!document.is_object())
        return {};
    const auto posts = document.find("posts");
    if (posts == document.end() || !posts->is_array())
        return {};

    QList<NewsPost> result;
    for (const Json& entry : *posts) {
        // Counts the posts accepted, not the entries read, so a skipped entry takes no place from
        // a later one.
        if (result.size() == largestPostCount)
            break;
        if (!entry.is_object())
            continue;
        const auto slugValue = stringIfPresent(entry, "slug");
        const auto titleValue = stringIfPresent(entry, "title");
        const auto milestoneValue = stringIfPresent(entry, "milestone");
        const auto dateValue = stringIfPresent(entry, "date");

        if (!slugValue)
            continue;
        const QString slug = toQString(*slugValue);
        // A post without a usable slug is dropped whole, since its link is made from it.
        if (!slugPattern().match(slug).hasMatch())
            continue;
        if (!titleValue)
            continue;
        QString title = toQString(*titleValue);
        // An overlong title drops the post too, whereas a bad milestone or date below is only
        // blanked.
        if (title.isEmpty() || title.size() > longestTitle)
            continue;

        std::optional<QUrl> picture;
        // The small flag matters only when there is a picture; it selects the "-small.webp" name
        // over ".webp".
        if (boolIfPresent(entry, "picture") == true) {
            const bool small = boolIfPresent(entry, "small") == true;
            picture = postAddress(baseAddress, slug + (small ? smallPictureSuffix : pictureSuffix));
        }
        QString milestone = milestoneValue ? toQString(*milestoneValue) : QString();
        // Cleared rather than cut, so no half of a word is shown.
        if (milestone.size() > longestMilestone)
            milestone.clear();
        QString date = dateValue ? toQString(*dateValue) : QString();
        // A missing date is an empty string here, fails the pattern and stays empty.
        if (!datePattern().match(date).hasMatch())
            date.clear();

        // The order must follow the fields of NewsPost: the first three are all strings, so a swap
        // would compile unnoticed. The slug isn't moved, as the link still needs it.
        result.append(NewsPost{std::move(milestone), std::move(title), std::move(date), std::move(picture),
                               postAddress(baseAddress, slug)});
    }
    return result;
}

} // namespace quenholt
