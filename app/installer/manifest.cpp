/*
 * Builds a Manifest from decoded JSON and resolves its executable to a path. Manifest::fromJson
 * hands each element of "files" to PatchFile::fromJson, and an exception from one leaves no
 * partial manifest. Sizes and hashes of the right type but with a bad value fail here as
 * PatchException. Paths are stored as text; executableIn applies the path rules when the
 * executable is needed.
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
    const std::int64_t size = requireInteger(object, "size");
    // Zero passes, since a file may be empty.
    if (size < 0)
        throw PatchException(PatchFailure::corrupt);
    return size;
}

} // namespace

bool PatchFile::isHash(const QString& text)
{
    if (text.size() != 64)
        return false;
    // Hashes are compared as plain text, so each digest needs a single spelling: "AB..." is
    // refused, not folded to "ab...".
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
    // A missing or non-object delta leaves file.delta empty, but an object with a bad member fails
    // the whole entry.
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
    const auto executable = object.find("executable");
    // Anything but a JSON true counts as false, including 1 and "true".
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
    // Patcher::latest reads an empty channel as "game" but refuses an empty platform.
    manifest.channel = optionalTextOf(object, "channel");
    manifest.platform = optionalTextOf(object, "platform");
    return manifest;
}

QString Manifest::executableIn(const QString& folder) const
{
    bool listed = false;
    for (const PatchFile& file : files) {
        if (file.path == executable) {
            listed = true;
            break;
        }
    }
    // Patcher::isExecutableIntact depends on this throw: after the call it dereferences the entry
    // it looked up by the same comparison.
    if (!listed || isAbsolutePath(executable))
        throw PatchException(PatchFailure::unsafePath);
    return pathInside(folder, executable);
}

} // namespace quenholt
