#include "publish/rootcheck.h"
#include "publish/publishtext.h"

#include "common/failure.h"
#include "common/json.h"
#include "installer/manifest.h"
#include "installer/patchfailure.h"
#include "installer/pathrule.h"
#include "publish/blobstore.h"
#include "publish/release.h"
#include "signing/releasesignature.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <optional>
#include <variant>

namespace quenholt::publish {

namespace {

const QString gameChannel = QStringLiteral("game");

// Untrusted text for a message: quoted, with control characters escaped so that it can't act on a terminal.
QString shown(const std::string& utf8)
{
    return QString::fromUtf8(toJsonBytes(Json(utf8)));
}

QString shown(const QString& value)
{
    return shown(value.toStdString());
}

// 64 lower-case hexadecimal digits and nothing else.
bool isHash(const Json& value)
{
    if (!value.is_string())
        return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 64 && std::all_of(text.begin(), text.end(),
                                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

const Json* member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The launcher's rule for a manifest path: joined to the game folder and normalised lexically, it must
// lie strictly inside the folder. Gives the reason when it does not, else the normalised path.
std::variant<QString, QString> normalisedOrReason(const QString& path)
{
    using Result = std::variant<QString, QString>;
    if (path.isEmpty())
        return Result(std::in_place_index<1>, QStringLiteral("is empty, naming the game folder itself"));
    if (path.startsWith(u'/'))
        return Result(std::in_place_index<1>, QStringLiteral("is absolute"));
    QStringList kept;
    for (const QString& segment : path.split(u'/')) {
        if (segment.isEmpty() || segment == u".")
            continue;
        if (segment == u"..") {
            if (kept.isEmpty())
                return Result(std::in_place_index<1>, QStringLiteral("leads out of the game folder"));
            kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    if (kept.isEmpty())
        return Result(std::in_place_index<1>, QStringLiteral("names the game folder itself"));
    return Result(std::in_place_index<0>, kept.join(u'/'));
}

struct ExpectedBlob {
    QString hash;
    qint64 size = 0;
    QString owner; // which entry names it, for messages
    bool isDelta = false;
};

class Checker {
public:
    Checker(const CheckOptions& options, CheckReport& report)
        : m_options(options)
        , m_report(report)
    {
    }

    void problem(const QString& line) { m_report.problems.append(line); }
    // A fault inside the manifest, named after it.
    void manifestProblem(const QString& line) { problem(m_name + QStringLiteral(": ") + line); }

    // The manifest's members, one problem per fault; fills `blobs` with what must be in "blobs/".
    void checkManifest(const Json& manifest, const QString& name, const QString& pointerVersion,
                       std::vector<ExpectedBlob>& blobs)
    {
        m_name = name;
        const Json* version = member(manifest, "version");
        if (!version || !version->is_string())
            manifestProblem(QStringLiteral("\"version\" is missing or not text"));
        else if (toQString(version->get<std::string>()) != pointerVersion)
            manifestProblem(QStringLiteral("the manifest names version ") + shown(version->get<std::string>()) +
                            QStringLiteral(", latest.json names ") + shown(pointerVersion));

        const Json* channel = member(manifest, "channel");
        if (channel && !channel->is_null() && !channel->is_string())
            manifestProblem(QStringLiteral("\"channel\" is neither text nor null"));
        else {
            const QString named =
                channel && channel->is_string() ? toQString(channel->get<std::string>()) : gameChannel;
            if (named != m_options.channel)
                manifestProblem(QStringLiteral("the manifest is for channel ") + shown(named) +
                                QStringLiteral(", expected ") + shown(m_options.channel));
        }

        const Json* platform = member(manifest, "platform");
        if (!platform || platform->is_null())
            manifestProblem(QStringLiteral("the manifest names no platform"));
        else if (!platform->is_string())
            manifestProblem(QStringLiteral("\"platform\" is neither text nor null"));
        else if (toQString(platform->get<std::string>()) != m_options.platform)
            manifestProblem(QStringLiteral("the manifest is for platform ") + shown(platform->get<std::string>()) +
                            QStringLiteral(", expected ") + shown(m_options.platform));

        const Json* files = member(manifest, "files");
        std::map<QString, QString> paths; // normalised path -> the entry's label
        QStringList listedPaths;
        if (!files || !files->is_array()) {
            manifestProblem(QStringLiteral("\"files\" is missing or not an array"));
        } else {
            m_report.files = int(files->size());
            for (std::size_t i = 0; i < files->size(); ++i)
                checkFile((*files)[i], QStringLiteral("files[%1]").arg(i), paths, listedPaths, blobs);
            checkFoldersAreNotFiles(paths);
        }

        const Json* executable = member(manifest, "executable");
        if (!executable || !executable->is_string()) {
            manifestProblem(QStringLiteral("\"executable\" is missing or not text"));
        } else {
            const QString path = toQString(executable->get<std::string>());
            const auto rule = normalisedOrReason(path);
            if (rule.index() == 1)
                manifestProblem(QStringLiteral("the executable ") + shown(path) + u' ' + std::get<1>(rule));
            else if (files && files->is_array() && !listedPaths.contains(path))
                manifestProblem(QStringLiteral("the executable ") + shown(path) +
                                QStringLiteral(" is not the path of one of the files"));
        }
    }

    // The launcher's own manifest reader and path rule must accept what the checks above found sound: a
    // disagreement between the two is reported rather than trusted.
    void checkWithTheLaunchersReader(const Json& manifest)
    {
        const QString gameFolder = QStringLiteral("/game");
        try {
            const Manifest read = Manifest::fromJson(manifest);
            for (const PatchFile& file : read.files)
                pathInside(gameFolder, file.path);
            read.executableIn(gameFolder);
        } catch (const PatchException& e) {
            manifestProblem(QStringLiteral("the launcher's manifest reader refuses it: ") +
                            QString::fromStdString(toText(e.failure)));
        } catch (const MalformedAnswer& e) {
            manifestProblem(QStringLiteral("the launcher's manifest reader refuses it: ") +
                            QString::fromUtf8(e.what()));
        }
    }

private:
    void checkFile(const Json& entry, QString label, std::map<QString, QString>& paths, QStringList& listedPaths,
                   std::vector<ExpectedBlob>& blobs)
    {
        if (!entry.is_object()) {
            manifestProblem(label + QStringLiteral(" is not an object"));
            return;
        }
        const Json* path = member(entry, "path");
        if (path && path->is_string())
            label += u' ' + shown(path->get<std::string>());

        const std::optional<qint64> size = checkSize(entry, label);
        const Json* sha256 = member(entry, "sha256");
        if (!sha256 || !isHash(*sha256))
            manifestProblem(label + QStringLiteral(": \"sha256\" is not 64 lower-case hexadecimal digits"));
        else if (size)
            blobs.push_back({toQString(sha256->get<std::string>()), *size, label, false});

        const Json* delta = member(entry, "delta");
        if (delta && delta->is_object()) {
            ++m_report.deltas;
            const QString deltaLabel = label + QStringLiteral(" delta");
            const std::optional<qint64> deltaSize = checkSize(*delta, deltaLabel);
            const Json* from = member(*delta, "from");
            if (!from || !isHash(*from))
                manifestProblem(deltaLabel + QStringLiteral(": \"from\" is not 64 lower-case hexadecimal digits"));
            const Json* deltaHash = member(*delta, "sha256");
            if (!deltaHash || !isHash(*deltaHash))
                manifestProblem(deltaLabel + QStringLiteral(": \"sha256\" is not 64 lower-case hexadecimal digits"));
            else if (deltaSize)
                blobs.push_back({toQString(deltaHash->get<std::string>()), *deltaSize, deltaLabel, true});
        }

        checkEncodings(entry, label, blobs);

        if (!path || !path->is_string()) {
            manifestProblem(label + QStringLiteral(": \"path\" is missing or not text"));
            return;
        }
        const QString text = toQString(path->get<std::string>());
        listedPaths.append(text);
        const auto rule = normalisedOrReason(text);
        if (rule.index() == 1) {
            manifestProblem(label + QStringLiteral(": the path ") + std::get<1>(rule));
            return;
        }
        const auto [at, added] = paths.emplace(std::get<0>(rule), label);
        if (!added)
            manifestProblem(label + QStringLiteral(" names the same file as ") + at->second);
    }

    // The encodings of the kinds the launcher knows must name their blobs as a delta does; others are
    // passed over, as the launcher passes them over.
    void checkEncodings(const Json& entry, const QString& label, std::vector<ExpectedBlob>& blobs)
    {
        const Json* list = member(entry, std::string(encodingsKey).c_str());
        if (!list || !list->is_array())
            return;
        for (const Json& element : *list) {
            const Json* kindName = element.is_object() ? member(element, "kind") : nullptr;
            if (!kindName || !kindName->is_string())
                continue;
            const auto kind = PatchEncoding::kindNamed(kindName->get_ref<const std::string&>());
            if (!kind)
                continue;
            ++m_report.encodings;
            const QString encodingLabel = label + u' ' + PatchEncoding::nameOf(*kind);
            const std::optional<qint64> encodingSize = checkSize(element, encodingLabel);
            const Json* from = member(element, "from");
            if (kind != PatchEncoding::Kind::zstd && (!from || !isHash(*from)))
                manifestProblem(encodingLabel + QStringLiteral(": \"from\" is not 64 lower-case hexadecimal digits"));
            const Json* hash = member(element, "sha256");
            if (!hash || !isHash(*hash))
                manifestProblem(encodingLabel + QStringLiteral(": \"sha256\" is not 64 lower-case hexadecimal digits"));
            else if (encodingSize)
                blobs.push_back({toQString(hash->get<std::string>()), *encodingSize, encodingLabel, true});
        }
    }

    std::optional<qint64> checkSize(const Json& object, const QString& label)
    {
        const Json* size = member(object, "size");
        if (!size || !isInteger(*size)) {
            manifestProblem(label + QStringLiteral(": \"size\" is missing or not an integer"));
            return std::nullopt;
        }
        const qint64 value = size->get<std::int64_t>();
        if (value < 0) {
            manifestProblem(label + QStringLiteral(": \"size\" is negative"));
            return std::nullopt;
        }
        return value;
    }

    // A path can't be a file and, for another entry, a folder holding files.
    void checkFoldersAreNotFiles(const std::map<QString, QString>& paths)
    {
        for (const auto& [path, label] : paths) {
            for (qsizetype slash = path.indexOf(u'/'); slash >= 0; slash = path.indexOf(u'/', slash + 1)) {
                const auto folder = paths.find(path.left(slash));
                if (folder != paths.end())
                    manifestProblem(folder->second + QStringLiteral(" is a file, but ") + label +
                                    QStringLiteral(" lies inside it"));
            }
        }
    }

    const CheckOptions& m_options;
    CheckReport& m_report;
    QString m_name; // of the manifest, for messages
};

bool isKeyText(const QString& key)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(key.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 64;
}

} // namespace

QString CheckReport::summary() const
{
    QString line = QStringLiteral("ok: version %1: %2 files (%3 bytes), %4 blobs, %5 deltas")
                       .arg(shown(version))
                       .arg(files)
                       .arg(bytes)
                       .arg(blobs)
                       .arg(deltas);
    if (encodings > 0)
        line += QStringLiteral(", %1 encodings").arg(encodings);
    return line;
}

CheckReport checkRelease(const CheckOptions& options, const ProgressFn& progress)
{
    CheckReport report;
    Checker checker(options, report);
    const bool keyUsable = isKeyText(options.key);
    if (!keyUsable)
        checker.problem(
            QStringLiteral("the public key is not base64 text of 64 bytes (X||Y); signatures are not checked"));

    const auto pointerBytes = readIfPresent(options.root + QStringLiteral("/latest.json"));
    if (!pointerBytes) {
        checker.problem(QStringLiteral("latest.json is missing"));
        return report;
    }
    Json pointer;
    try {
        pointer = parseJson(*pointerBytes);
    } catch (const FormatError&) {
        checker.problem(QStringLiteral("latest.json is not JSON text"));
        return report;
    }
    const Json* pointed = pointer.is_object() ? member(pointer, "version") : nullptr;
    if (!pointed || !pointed->is_string()) {
        checker.problem(QStringLiteral("latest.json has no text \"version\""));
        return report;
    }
    report.version = toQString(pointed->get<std::string>());
    // The version becomes part of a file name and of an address: one that would change their meaning is
    // not followed.
    if (!isPublishableVersion(report.version)) {
        checker.problem(QStringLiteral("latest.json names the version ") + shown(report.version) +
                        QStringLiteral(", which can't name a manifest"));
        return report;
    }

    const QString name = QStringLiteral("manifests/") + report.version + QStringLiteral(".json");
    const auto manifestBytes = readIfPresent(options.root + u'/' + name);
    if (!manifestBytes) {
        checker.problem(name + QStringLiteral(" is missing"));
        return report;
    }
    const auto signature = readIfPresent(options.root + u'/' + name + QStringLiteral(".sig"));
    if (!signature)
        checker.problem(name + QStringLiteral(".sig is missing"));
    else if (keyUsable && !ReleaseSignature::verify(*manifestBytes, QString::fromUtf8(*signature), options.key))
        checker.problem(name + QStringLiteral(".sig does not verify with the given key: the manifest was changed "
                                              "after it was signed, or it was signed with another key"));

    Json manifest;
    try {
        manifest = parseJson(*manifestBytes);
    } catch (const FormatError&) {
        checker.problem(name + QStringLiteral(" is not JSON text in UTF-8"));
        return report;
    }
    if (!manifest.is_object()) {
        checker.problem(name + QStringLiteral(" is not a JSON object"));
        return report;
    }
    std::vector<ExpectedBlob> blobs;
    const qsizetype before = report.problems.size();
    checker.checkManifest(manifest, name, report.version, blobs);
    if (report.problems.size() == before)
        checker.checkWithTheLaunchersReader(manifest);

    // Each blob once, however many entries name it.
    std::map<QString, const ExpectedBlob*> distinct;
    qint64 total = 0;
    for (const ExpectedBlob& blob : blobs) {
        if (!blob.isDelta)
            report.bytes += blob.size;
        const auto [at, added] = distinct.emplace(blob.hash, &blob);
        if (added)
            total += blob.size;
        else if (at->second->size != blob.size)
            checker.manifestProblem(blob.owner + QStringLiteral(" has the SHA-256 of ") + at->second->owner +
                                    QStringLiteral(" but another size"));
    }
    Progress state{QStringLiteral("checking"), 0, total};
    if (progress)
        progress(state);
    const ByteCounter counted = progress ? ByteCounter([&](qint64 n) {
        state.done += n;
        progress(state);
    })
                                         : ByteCounter();
    for (const auto& [hash, blob] : distinct) {
        const QString relative = QStringLiteral("blobs/") + hash;
        const QString path = options.root + u'/' + relative;
        const QString owner = QStringLiteral(" (") + blob->owner + u')';
        switch (blobState(path, blob->size, hash, counted)) {
        case BlobState::intact:
            break;
        case BlobState::missing:
            checker.problem(relative + QStringLiteral(" is missing") + owner);
            break;
        case BlobState::notAFile:
            checker.problem(relative + QStringLiteral(" is not a regular file") + owner);
            break;
        case BlobState::wrongSize:
            checker.problem(
                relative +
                QStringLiteral(" has %1 bytes, the manifest says %2").arg(QFileInfo(path).size()).arg(blob->size) +
                owner);
            break;
        case BlobState::wrongHash:
            checker.problem(relative + QStringLiteral(" does not hash to its name: its content was changed") + owner);
            break;
        }
    }
    report.blobs = int(distinct.size());
    return report;
}

} // namespace quenholt::publish
