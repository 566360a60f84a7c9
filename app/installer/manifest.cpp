/*
 * Builds the manifest types from parsed JSON and resolves where the game's executable lies.
 * Manifest::fromJson hands each element of "files" to PatchFile::fromJson, which in turn reads the
 * delta and, through encodingsOf, the encodings. Nothing is caught on the way, so one failing
 * element ends the whole read and no partial manifest gets out. executableIn works later, on the
 * finished list of files.
 */
#include "installer/manifest.h"

#include "common/failure.h"
#include "installer/patchfailure.h"
#include "installer/pathrule.h"

namespace quenholt {

namespace {

QString textOf(const Json& object, std::string_view key)
{
    return toQString(requireString(object, key));
}

std::optional<QString> optionalTextOf(const Json& object, std::string_view key)
{
    const std::optional<std::string> value = optionalString(object, key);
    return value ? std::optional(toQString(*value)) : std::nullopt;
}

std::int64_t sizeOf(const Json& object)
{
    // Zero passes, since a release may hold an empty file; only a negative size is corrupt.
    const std::int64_t size = requireInteger(object, "size");
    if (size < 0)
        throw PatchException(PatchFailure::corrupt);
    return size;
}

// The hash check comes in as a pointer because PatchFile::isHash is private: fromJson, a member,
// may name it, this free function may not.
std::vector<PatchEncoding> encodingsOf(const Json& object, bool (*isHash)(const QString&))
{
    std::vector<PatchEncoding> encodings;
    const auto list = object.find(std::string(encodingsKey));
    if (list == object.end() || !list->is_array())
        return encodings;
    for (const Json& element : *list) {
        if (!element.is_object())
            continue;
        const auto kindName = element.find("kind");
        if (kindName == element.end() || !kindName->is_string())
            continue;
        // The kind is settled before any other member is read. A size of -1 under an unknown kind
        // is therefore skipped with its element, while the same size under "sadiff" fails the
        // manifest.
        const std::optional<PatchEncoding::Kind> kind =
            PatchEncoding::kindNamed(kindName->get_ref<const std::string&>());
        if (!kind)
            continue;
        PatchEncoding encoding;
        encoding.kind = *kind;
        encoding.size = sizeOf(element);
        encoding.sha256 = textOf(element, "sha256");
        // A "from" given with a whole-file kind is not read, so the field stays empty there.
        if (encoding.isPatch())
            encoding.from = textOf(element, "from");
        if (!isHash(encoding.sha256) || (encoding.isPatch() && !isHash(encoding.from)))
            throw PatchException(PatchFailure::corrupt);
        encodings.push_back(std::move(encoding));
    }
    return encodings;
}

} // namespace

QString PatchEncoding::nameOf(Kind kind)
{
    switch (kind) {
    case Kind::zstd:
        return QStringLiteral("zstd");
    case Kind::zstdPatch:
        return QStringLiteral("zstd-patch");
    case Kind::saDiff:
        return QStringLiteral("sadiff");
    case Kind::lzmaPatch:
        return QStringLiteral("lzma-patch");
    }
    return {};
}

std::optional<PatchEncoding::Kind> PatchEncoding::kindNamed(std::string_view name)
{
    // Going through nameOf keeps one spelling for both directions. A new kind must join this list
    // as well as the switch, or its name reads as unknown.
    for (const Kind kind : {Kind::zstd, Kind::zstdPatch, Kind::saDiff, Kind::lzmaPatch}) {
        if (name == nameOf(kind).toStdString())
            return kind;
    }
    return std::nullopt;
}

bool PatchFile::isHash(const QString& text)
{
    if (text.size() != 64)
        return false;
    // Upper-case digits are refused because digests are compared as text, as in
    // MappedTarget::keep, where "AB" and "ab" would differ.
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

PatchFile PatchFile::fromJson(const Json& object)
{
    PatchFile file;
    file.size = sizeOf(object);
    file.sha256 = textOf(object, "sha256");
    if (!isHash(file.sha256))
        throw PatchException(PatchFailure::corrupt);

    const auto delta = object.find("delta");
    // A null or otherwise non-object delta counts as none, but once it is an object its members
    // must all hold.
    if (delta != object.end() && delta->is_object()) {
        PatchDelta read;
        read.size = sizeOf(*delta);
        read.from = textOf(*delta, "from");
        read.sha256 = textOf(*delta, "sha256");
        if (!isHash(read.from) || !isHash(read.sha256))
            throw PatchException(PatchFailure::corrupt);
        file.delta = std::move(read);
    }

    file.path = textOf(object, "path");
    file.encodings = encodingsOf(object, &PatchFile::isHash);
    const auto executable = object.find("executable");
    // Anything but a JSON true gives false without failing: a missing member, the text "true" or
    // the number 1.
    file.executable = executable != object.end() && executable->is_boolean() && executable->get<bool>();
    return file;
}

Manifest Manifest::fromJson(const Json& object)
{
    Manifest manifest;
    manifest.version = textOf(object, "version");
    manifest.executable = textOf(object, "executable");
    const Json& files = requireArray(requireMember(object, "files"), "\"files\"");
    manifest.files.reserve(files.size());
    for (const Json& file : files)
        manifest.files.push_back(PatchFile::fromJson(requireObject(file, "an element of \"files\"")));
    // Patcher::latest takes an absent channel as "game", but an absent platform equals no platform
    // and is refused there.
    manifest.channel = optionalTextOf(object, "channel");
    manifest.platform = optionalTextOf(object, "platform");
    return manifest;
}

QString Manifest::executableIn(const QString& folder) const
{
    bool listed = false;
    // The match is exact and case-sensitive: "./game" does not find "game".
    for (const PatchFile& file : files) {
        if (file.path == executable) {
            listed = true;
            break;
        }
    }
    if (!listed || isAbsolutePath(executable))
        throw PatchException(PatchFailure::unsafePath);
    return pathInside(folder, executable);
}

} // namespace quenholt
