/*
 * Answers requests for the devlog from content that is built once and then only read. The first
 * request under the prefix renders the feed and a page per post from the table of posts, and
 * indexes the pictures by file name. After that a request is a name lookup: first the feed, then
 * the pages, then the pictures. A name that is found gives its content for GET and a 405 for other
 * methods; an unknown name gives nothing, whatever the method.
 */
#include "devlog.h"

#include "devlogpictures.h"
#include "devlogposts.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quenholt::devserver {

namespace {

// Has no leading slash, so devlogReply() expects a path without one.
constexpr std::string_view prefix = "devlog/";
constexpr std::string_view feedName = "feed.json";

// Entries a careful reader of the feed must skip, each placed before the post at the given index
// (in the table of posts). The launcher counts only the posts it keeps towards its limit.
std::vector<std::pair<std::size_t, Json>> malformedEntries()
{
    // makeFeed() looks for indices below the number of posts, so with twelve posts an entry placed
    // at 12 would be left out silently.
    return {
        {2, Json(42)},
        {3, Json{{"slug", "Road-Works"}, {"title", "A slug with capitals"}, {"picture", true}}},
        {5, Json("draft: the fens, part two")},
        {6, Json{{"slug", "quiet-week"}, {"title", ""}, {"date", "2026-10-23"}}},
        {7, Json{{"slug", "-leading-hyphen"}, {"title", "A slug that starts with a hyphen"}}},
        {8, Json{{"slug", "numbered-title"}, {"title", 1011}}},
    };
}

Json feedEntry(const DevlogPost& post)
{
    Json entry{{"slug", post.slug}, {"title", post.title}};
    if (!post.milestone.empty())
        entry["milestone"] = post.milestone;
    if (!post.date.empty())
        entry["date"] = post.date;
    switch (post.picture) {
    case PictureMember::absent:
        break;
    case PictureMember::yes:
        entry["picture"] = true;
        break;
    case PictureMember::no:
        entry["picture"] = false;
        break;
    case PictureMember::text:
        entry["picture"] = "true";
        break;
    }
    switch (post.small) {
    case SmallMember::absent:
        break;
    case SmallMember::yes:
        entry["small"] = true;
        break;
    case SmallMember::no:
        entry["small"] = false;
        break;
    case SmallMember::number:
        entry["small"] = 1;
        break;
    }
    return entry;
}

std::string makeFeed()
{
    const auto malformed = malformedEntries();
    Json posts = Json::array();
    for (std::size_t i = 0; i < devlogPosts.size(); ++i) {
        // An entry with index 2 lands between posts 1 and 2, so the number 42 follows
        // "forge-rework" and precedes "winter-festival". Several entries with one index keep their
        // order.
        for (const auto& [before, entry] : malformed) {
            if (before == i)
                posts.push_back(entry);
        }
        posts.push_back(feedEntry(devlogPosts[i]));
    }
    return Json{{"posts", std::move(posts)}}.dump(2);
}

std::string htmlEscaped(std::string_view text)
{
    // Each character is looked at once, so the & of an entity just written isn't escaped again.
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string makePage(const DevlogPost& post)
{
    const std::string title = htmlEscaped(post.title);
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>" +
                       title +
                       " \xe2\x80\x94 Quenholt devlog</title>\n"
                       "<style>\n"
                       "body { margin: 0; background: #0a121c; color: #eef2f6; font: 17px/1.6 sans-serif; }\n"
                       "main { max-width: 46rem; margin: 0 auto; padding: 2rem 1.5rem 4rem; }\n"
                       ".meta { color: #6fc3bf; letter-spacing: 0.12em; text-transform: uppercase; "
                       "font-size: 0.8rem; }\n"
                       "h1 { line-height: 1.2; }\n"
                       "img { width: 100%; border-radius: 6px; }\n"
                       "p { color: #c9d3de; }\n"
                       "</style>\n</head>\n<body>\n<main>\n";
    // Milestone and date share a line, with the separator only when both exist: "Alpha 0.12 |
    // 2026-12-10", just "2026-09-18" for "server-move", and no line at all for "art-direction".
    std::string meta = htmlEscaped(post.milestone);
    if (!post.date.empty())
        meta += (meta.empty() ? "" : " | ") + htmlEscaped(post.date);
    if (!meta.empty())
        page += "<p class=\"meta\">" + meta + "</p>\n";
    page += "<h1>" + title + "</h1>\n";
    // Relative to this page's own address, so the page works under any base address.
    if (hasPictures(post))
        page += "<img src=\"" + std::string(post.slug) + ".webp\" alt=\"\">\n";
    std::string_view text = post.text;
    while (!text.empty()) {
        // A blank line ends a paragraph. For the last one find() gives npos, so substr() takes the
        // rest and the emptied view ends the loop; otherwise the + 2 steps over both line breaks.
        const auto end = text.find("\n\n");
        page += "<p>" + htmlEscaped(text.substr(0, end)) + "</p>\n";
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
    }
    page += "</main>\n</body>\n</html>\n";
    return page;
}

// The pages are strings of its own, but the picture map holds views, so the names and bytes from
// devlogPictures() must live as long as this object. std::less<> lets both maps be searched with a
// string_view, without making a string first.
struct Devlog {
    std::string feed = makeFeed();
    std::map<std::string, std::string, std::less<>> pages;
    std::map<std::string_view, std::string_view, std::less<>> pictures;

    Devlog()
    {
        for (const DevlogPost& post : devlogPosts)
            pages.emplace(std::string(post.slug), makePage(post));
        for (const DevlogPicture& picture : devlogPictures())
            pictures.emplace(picture.name, picture.bytes);
    }
};

const Devlog& devlog()
{
    // Built on the first call; threads that call meanwhile wait until it is complete. It is const
    // from then on, so requests read it without a lock.
    static const Devlog built;
    return built;
}

std::optional<Reply> found(std::string_view method, std::string body, std::string contentType)
{
    if (method != "GET")
        return Reply{405, Json{{"code", "method_not_allowed"}}.dump(), "application/json"};
    return Reply{200, std::move(body), std::move(contentType)};
}

} // namespace

std::optional<Reply> devlogReply(std::string_view method, std::string_view path)
{
    if (!path.starts_with(prefix))
        return std::nullopt;
    const std::string_view name = path.substr(prefix.size());
    const Devlog& d = devlog();
    if (name == feedName)
        return found(method, d.feed, "application/json");
    if (const auto page = d.pages.find(name); page != d.pages.end())
        return found(method, page->second, "text/html; charset=utf-8");
    if (const auto picture = d.pictures.find(name); picture != d.pictures.end())
        return found(method, std::string(picture->second), "image/webp");
    return std::nullopt;
}

} // namespace quenholt::devserver
