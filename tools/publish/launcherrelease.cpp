#include "publish/launcherrelease.h"
#include "publish/publishtext.h"
#include "publish/releasedeltas.h"

#include "common/failure.h"
#include "common/json.h"
#include "publish/blobstore.h"
#include "publish/publisherror.h"
#include "publish/signingkey.h"
#include "self_update/bundlecheck.h"
#include "self_update/launcherversion.h"
#include "self_update/propertylist.h"
#include "signing/releasesignature.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace quenholt::publish {

namespace {

// Something in the bundle: what is packed, and in what order.
struct BundleEntry {
    // Taken from lstat, so a link is a link whatever it points to. Hashing covers only files, and
    // the archive listing shows only folders with a trailing "/".
    enum class Kind { folder, file, link };
    QString path;         // inside the bundle, "/"-separated
    QString absolutePath; // where it is read from
    Kind kind = Kind::file;
    // The whole st_mode, type bits included; checkProgram reads the owner's execute bit from it.
    mode_t mode = 0;
};

// A name the archive can carry and the launcher can unpack: UTF-8, no "\" (never a separator in an
// archive name) and no control characters (the packing tool is handed one name a line).
void checkName(const QByteArray& name, const QString& relative)
{
    // Decoding replaces invalid bytes with U+FFFD, so encoding again gives other bytes: a lone
    // 0xFF comes back as EF BF BD. Comparing the round trip therefore catches a name that would
    // otherwise be altered silently in the digest list and the archive.
    const QString decoded = QString::fromUtf8(name);
    if (decoded.toUtf8() != name)
        throw PublishError("the name of " + quoted(relative) + " in the bundle is not UTF-8 text");
    // A newline is the dangerous one: pack writes one name a line, so a name holding it would
    // reach zip as two names.
    if (std::any_of(decoded.begin(), decoded.end(),
                    [](QChar c) { return c == u'\\' || c.category() == QChar::Other_Control; }))
        throw PublishError(quoted(relative) + " in the bundle has a name with \"\\\" or a control character, which "
                                              "the launcher can't unpack");
}

// Walks depth first and appends to `out`, a folder before its contents. `folder` is the path in
// the file system's own bytes and `prefix` the decoded path inside the bundle; both grow by one
// name at each level, and an empty prefix means the top, where no "/" is put in front.
void collect(const QString& bundle, const QByteArray& folder, const QString& prefix, std::vector<BundleEntry>& out)
{
    for (const QByteArray& name : folderEntries(folder)) {
        const QString decoded = QString::fromUtf8(name);
        const QString relative = prefix.isEmpty() ? decoded : prefix + u'/' + decoded;
        checkName(name, relative);
        const QByteArray native = folder + '/' + name;
        struct stat status {};
        // lstat rather than stat: with stat, a link to a folder would look like a folder and be
        // walked into, which could repeat content or never end.
        if (::lstat(native.constData(), &status) != 0)
            throw FileSystemError("cannot read the status of " + native.toStdString() + ": " + std::strerror(errno));
        const QString absolute = QFile::decodeName(native);
        if (S_ISLNK(status.st_mode)) {
            // A link is recorded but never entered; what it points to is listed under its own path
            // if it lies in the bundle.
            if (!linkStaysInside(bundle, absolute))
                throw PublishError(quoted(relative) + " is a symbolic link that leads out of the bundle");
            out.push_back(BundleEntry{relative, absolute, BundleEntry::Kind::link, status.st_mode});
        } else if (S_ISDIR(status.st_mode)) {
            // The folder gets an entry of its own, so an empty one is packed too and its name is
            // expected in the archive listing.
            out.push_back(BundleEntry{relative, absolute, BundleEntry::Kind::folder, status.st_mode});
            collect(bundle, native, relative, out);
        } else if (S_ISREG(status.st_mode)) {
            out.push_back(BundleEntry{relative, absolute, BundleEntry::Kind::file, status.st_mode});
        } else {
            // Sockets, pipes and devices end up here and stop the run.
            throw PublishError(quoted(relative) + " in the bundle is not a folder, regular file or symbolic link");
        }
    }
}

// Everything in the bundle (not the bundle folder itself), sorted by the bytes of the UTF-8 path.
std::vector<BundleEntry> listBundle(const QString& bundle)
{
    std::vector<BundleEntry> entries;
    collect(bundle, QFile::encodeName(bundle), QString(), entries);
    // The order on disk can differ between machines, so sorting makes the order of packing
    // repeatable. A folder still comes before its contents, since its path is a prefix of theirs,
    // but a sibling can fall between: "a", "a-b", "a/c", because "-" is 0x2D and "/" is 0x2F.
    std::sort(entries.begin(), entries.end(),
              [](const BundleEntry& a, const BundleEntry& b) { return a.path.toUtf8() < b.path.toUtf8(); });
    return entries;
}

// These two can't be among the digests: the first would have to hold its own digest, and the
// second is made from the finished first. Leaving them out also gives a bundle signed earlier the
// same digest list as before.
bool isSignatureFile(const QString& path)
{
    return path == QLatin1String(codeResourcesPath) || path == QLatin1String(codeResourcesSignaturePath);
}

// {"files": {path: SHA-256, ...}} of every regular file but the two signature files, in the entries' order.
QByteArray codeResources(const std::vector<BundleEntry>& entries, const ProgressFn& progress)
{
    // The sizes are summed before hashing starts, so that the total is known from the first report
    // on. The filter must match the one in the hashing loop, or the bytes done would not add up to
    // the total.
    Progress hashing{QStringLiteral("hashing the bundle"), 0, 0};
    for (const BundleEntry& entry : entries) {
        if (entry.kind == BundleEntry::Kind::file && !isSignatureFile(entry.path))
            hashing.total += QFileInfo(entry.absolutePath).size();
    }
    // Stays empty when nobody listens. Otherwise it adds each number of bytes digestOfFile reports
    // to the running sum; it refers to `hashing` and `progress`, so it must not outlive this call.
    ByteCounter counted;
    if (progress) {
        progress(hashing);
        counted = [&](qint64 bytes) {
            hashing.done += bytes;
            progress(hashing);
        };
    }
    Json files = Json::object();
    for (const BundleEntry& entry : entries) {
        if (entry.kind == BundleEntry::Kind::file && !isSignatureFile(entry.path))
            files[entry.path.toStdString()] = digestOfFile(entry.absolutePath, counted).sha256.toStdString();
    }
    Json document = Json::object();
    document["files"] = std::move(files);
    return toJsonBytes(document);
}

// A program with a "/" is taken as a path and must be executable as it stands; a bare name such as
// "zip" is looked up in PATH. Both tools are looked up before signing, so a missing one stops the
// run while the bundle is still untouched.
QString findTool(const QString& program, const char* package)
{
    QString found = program.contains(u'/') ? (QFileInfo(program).isExecutable() ? program : QString())
                                           : QStandardPaths::findExecutable(program);
    if (found.isEmpty())
        throw PublishError(text(program) + " is not installed (Debian package \"" + package + "\")");
    return found;
}

// What a tool left behind after it ended normally. A nonzero exit code is not an error to runTool:
// each caller has to look at it.
struct ToolResult {
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs `program` directly (no shell) in `folder`, feeds it `input` and waits for it to end. The tools'
// option variables are removed from its environment, so that nothing outside changes what it does.
ToolResult runTool(const QString& program, const QStringList& arguments, const QString& folder,
                   const QByteArray& input = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"ZIP", "ZIPOPT", "UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"})
        environment.remove(QString::fromLatin1(name));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    // -1 waits without a time limit, here and for the end of the tool; the default of 30 seconds
    // could cut off the packing of a large bundle.
    if (!process.waitForStarted(-1))
        throw ToolStartError("Couldn't start " + program.toStdString() + ": " + text(process.errorString()));
    process.write(input);
    // Ends the tool's input once everything written has been passed on. zip reads names until the
    // end of its input, so it would wait forever without this; with no input given, the tool finds
    // the end at once.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    ToolResult result;
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    // Only a crash or a kill by a signal throws here, since there is no meaningful exit code then.
    if (process.exitStatus() != QProcess::NormalExit)
        throw PublishError(QFileInfo(program).fileName().toStdString() + " ended abnormally");
    result.exitCode = process.exitCode();
    return result;
}

void checkVersions(const LauncherReleaseOptions& options)
{
    if (!isLauncherVersionText(options.version))
        throw PublishError("the version " + quoted(options.version) +
                           " is not a launcher version: three whole numbers joined by \".\", such as 1.12.0");
    if (!options.minimum)
        return;
    // Both texts have passed the check before they are parsed for the comparison below. A minimum
    // equal to the version is allowed: it requires every older launcher to update.
    if (!isLauncherVersionText(*options.minimum))
        throw PublishError("the minimum " + quoted(*options.minimum) +
                           " is not a launcher version: three whole numbers joined by \".\", such as 1.12.0");
    // A minimum above the version would have even the newest launcher required to update, forever.
    if (LauncherVersion::parse(*options.minimum) > LauncherVersion::parse(options.version))
        throw PublishError("the minimum " + quoted(*options.minimum) + " is newer than the version " +
                           quoted(options.version) + " being published");
}

// The bundle folder itself: a real folder (not a link) of the name the launcher's archive must hold.
QString checkedBundleFolder(const QString& bundle)
{
    // Cleaning also drops a trailing "/". With it, lstat would follow a link to its folder and the
    // test below would miss it, and fileName() would be empty.
    QString clean = QDir::cleanPath(QFileInfo(bundle).absoluteFilePath());
    struct stat status {};
    if (::lstat(QFile::encodeName(clean).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        throw PublishError(text(bundle) + " is not a folder (a symbolic link to one is not taken either)");
    if (QFileInfo(clean).fileName() != QLatin1String(launcherBundleName))
        throw PublishError("the bundle folder must be called " + quoted(QString::fromUtf8(launcherBundleName)) +
                           ", not " + quoted(QFileInfo(clean).fileName()));
    return clean;
}

// Ties the bundle to the release being made. Both values are compared as exact text, so a plist
// saying "1.12" does not match the version 1.12.0.
void checkInfo(const QString& bundle, const LauncherReleaseOptions& options)
{
    const QString plist = bundle + QStringLiteral("/Contents/Info.plist");
    const auto identifier = propertyListFileValue(plist, QStringLiteral("CFBundleIdentifier"));
    const auto version = propertyListFileValue(plist, QStringLiteral("CFBundleShortVersionString"));
    if (!identifier || !version)
        throw PublishError("the bundle's Contents/Info.plist can't be read as a property list with a "
                           "CFBundleIdentifier and a CFBundleShortVersionString");
    if (*identifier != options.bundleId)
        throw PublishError("the bundle's identifier " + quoted(*identifier) + " is not " + quoted(options.bundleId));
    if (*version != options.version)
        throw PublishError("the bundle's version " + quoted(*version) + " is not the version " +
                           quoted(options.version) + " being published");
}

void checkProgram(const std::vector<BundleEntry>& entries)
{
    // The entries hold what lstat saw, so a link at this path fails even when it leads to a
    // runnable file.
    const QString program = QString::fromUtf8(launcherProgramPath);
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const BundleEntry& entry) { return entry.path == program; });
    if (found == entries.end() || found->kind != BundleEntry::Kind::file || (found->mode & S_IXUSR) == 0)
        throw PublishError("the bundle has no program " + quoted(program) +
                           " that its owner may run (a regular file, not a link)");
}

// Writes CodeResources.json and its signature, unless the bundle already holds exactly these bytes
// with a signature that verifies under this key: then nothing changes and the archive stays the same.
bool sign(const QString& bundle, const QByteArray& resources, const SigningKey& key, const QString& publicKey)
{
    // Returns whether the two files were written. `resources` must be the digests of the bundle as
    // it is now: one changed file changes these bytes, so the comparison below fails and a new
    // signature is made.
    const QString resourcesPath = bundle + u'/' + QLatin1String(codeResourcesPath);
    const QString signaturePath = bundle + u'/' + QLatin1String(codeResourcesSignaturePath);
    if (QFileInfo(resourcesPath).isFile() && QFileInfo(signaturePath).isFile() &&
        readIfPresent(resourcesPath) == resources) {
        // Equal digests are not enough: a signature made with another key fails here, and the
        // bundle is signed anew.
        const auto signature = readIfPresent(signaturePath);
        if (signature && ReleaseSignature::verify(resources, QString::fromUtf8(*signature), publicKey))
            return false;
    }
    // Checked in memory before either file is written, so a signature that fails leaves the bundle
    // as it was.
    const QString signature = key.sign(resources);
    if (!ReleaseSignature::verify(resources, signature, publicKey))
        throw PublishError("the new signature of the bundle does not verify; nothing was published");
    // If the run stops between the two writes, the old signature stays beside the new digests. The
    // next run finds that it does not verify and writes both again.
    writeFileAtomically(resourcesPath, resources);
    writeFileAtomically(signaturePath, signature.toLatin1());
    return true;
}

// Packs the bundle as `archive`: the bundle folder is the only top-level entry, links stay links,
// entries go in the order of `entries`.
void pack(const QString& bundle, const std::vector<BundleEntry>& entries, const QString& archive, const QString& zip)
{
    const QString top = QString::fromUtf8(launcherBundleName);
    // One name a line, the bundle folder first and then its entries below it. The names start with
    // the bundle folder's own name, so zip has to run in the folder that holds the bundle, as the
    // call below arranges.
    QByteArray names = top.toUtf8() + '\n';
    for (const BundleEntry& entry : entries)
        names += (top + u'/' + entry.path).toUtf8() + '\n';
    // -X: no extra attributes (owner ids, extra times), so that the same bundle packs the same;
    // -y: links as links; -nw: names are taken literally, never as patterns; -@: names from input.
    const QStringList arguments = {
        QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-y"), QStringLiteral("-nw"), archive,
        QStringLiteral("-@")};
    const ToolResult packed = runTool(zip, arguments, QFileInfo(bundle).path(), names);
    if (packed.exitCode != 0)
        throw PublishError("zip failed (exit code " + std::to_string(packed.exitCode) +
                           "): " + packed.errors.trimmed().toStdString());
}

// Unpacks the archive as the launcher does and checks what comes out: exactly the entries packed, one
// bundle folder at the top, and a code signature that holds.
void checkArchive(const QString& archive, const std::vector<BundleEntry>& entries, const QString& unpackFolder,
                  const QString& unzip, const QString& publicKey)
{
    const QString top = QString::fromUtf8(launcherBundleName);
    // Builds the listing the archive should give: folders end in "/", files and links do not, and
    // the bundle folder itself is one entry.
    QStringList expected = {top + u'/'};
    for (const BundleEntry& entry : entries)
        expected.append(top + u'/' + entry.path +
                        (entry.kind == BundleEntry::Kind::folder ? QStringLiteral("/") : QString()));
    // -Z1 makes unzip print only the names, one a line. Both lists are sorted before they are
    // compared, so the order in the archive does not matter here, but a missing, extra or repeated
    // name does.
    const ToolResult listed = runTool(unzip, {QStringLiteral("-Z1"), archive}, unpackFolder);
    QStringList names = QString::fromUtf8(listed.output).split(u'\n', Qt::SkipEmptyParts);
    names.sort();
    expected.sort();
    if (listed.exitCode != 0 || names != expected)
        throw PublishError("the archive zip made does not list exactly the bundle's entries; nothing was published");

    // -n never overwrites, so unzip has no reason to ask a question. It would also keep files
    // already there, so the folder must be empty at the start for the check to be about the
    // archive alone.
    const ToolResult unpacked =
        runTool(unzip, {QStringLiteral("-qq"), QStringLiteral("-n"), archive, QStringLiteral("-d"), unpackFolder},
                unpackFolder);
    // Hidden and System bring in dot files and broken links, so a stray entry beside the bundle
    // folder makes the lists differ.
    const QStringList topLevel =
        QDir(unpackFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // The tests run from left to right and stop at the first failure: the signature is checked
    // only after the tool has succeeded and the unpacked tree has passed.
    if (unpacked.exitCode != 0 || topLevel != QStringList{top} || !isSafeUnpackedTree(unpackFolder) ||
        !codeResourcesHold(unpackFolder + u'/' + top, publicKey))
        throw PublishError("the archive does not unpack to the signed bundle; nothing was published");
}

// latest.json: "version", then "minimum" when there is one.
QByteArray pointerBytes(const QString& version, const std::optional<QString>& minimum)
{
    // The same version and minimum must give the same bytes, because the caller compares them with
    // the file on disk to decide whether to write.
    Json pointer = Json::object();
    pointer["version"] = version.toStdString();
    if (minimum)
        pointer["minimum"] = minimum->toStdString();
    return toJsonBytes(pointer);
}

} // namespace

// True only for the exact spelling toString gives back: a text that parse accepts but toString
// would write differently is refused. One version thus has one spelling, which matters where
// versions are compared as text, as in checkInfo.
bool isLauncherVersionText(const QString& version)
{
    try {
        return LauncherVersion::parse(version).toString() == version;
    } catch (const FormatError&) {
        return false;
    }
}

LauncherReleaseSummary publishLauncherRelease(const LauncherReleaseOptions& options, const ProgressFn& progress)
{
    // Everything is checked before anything is written.
    checkVersions(options);
    if (options.bundleId.isEmpty())
        throw PublishError("the bundle identifier must not be empty");
    const QString bundle = checkedBundleFolder(options.bundle);
    checkInfo(bundle, options);
    const std::vector<BundleEntry> entries = listBundle(bundle);
    checkProgram(entries);
    const QString root = resolvedPath(options.to);
    if (isSameOrInside(root, resolvedPath(bundle)))
        throw PublishError("the release root " + text(options.to) + " lies inside the bundle");
    const QString zip = findTool(options.zipProgram, "zip");
    const QString unzip = findTool(options.unzipProgram, "unzip");
    const SigningKey key = SigningKey::load(options.keyFile);
    const QString publicKey = key.publicKeyText();

    LauncherReleaseSummary summary;
    const QByteArray resources = codeResources(entries, progress);
    summary.bundleFiles = int(std::count_if(entries.begin(), entries.end(), [](const BundleEntry& entry) {
        return entry.kind == BundleEntry::Kind::file && !isSignatureFile(entry.path);
    }));
    summary.codeResourcesWritten = sign(bundle, resources, key, publicKey);
    if (!codeResourcesHold(bundle, publicKey))
        throw PublishError("the bundle's code signature does not hold after signing (did the bundle change "
                           "meanwhile?); nothing was published");
    // The entries again, now with the two signature files.
    const std::vector<BundleEntry> signedEntries = listBundle(bundle);

    QTemporaryDir staging;
    if (!staging.isValid())
        throw FileSystemError("cannot make a temporary folder: " + text(staging.errorString()));
    const QString releaseFolder = staging.filePath(QStringLiteral("release"));
    const QString unpackFolder = staging.filePath(QStringLiteral("unpacked"));
    if (!QDir().mkpath(releaseFolder) || !QDir().mkpath(unpackFolder))
        throw FileSystemError("cannot make the folders of " + text(staging.path()));
    const QString archive = releaseFolder + u'/' + QString::fromUtf8(launcherArchiveName);
    if (progress)
        progress(Progress{QStringLiteral("packing"), 0, 0});
    pack(bundle, signedEntries, archive, zip);
    if (progress)
        progress(Progress{QStringLiteral("checking the archive"), 0, 0});
    checkArchive(archive, signedEntries, unpackFolder, unzip, publicKey);
    summary.archiveSize = QFileInfo(archive).size();

    ReleaseOptions release;
    release.keyFile = options.keyFile;
    release.from = releaseFolder;
    release.to = options.to;
    release.version = options.version;
    release.executable = QString::fromUtf8(launcherArchiveName);
    release.channel = QString::fromUtf8(launcherChannel);
    release.minimum = options.minimum;
    // Launchers that updated themselves keep the archive they installed: the next release is made as
    // patches against the latest one published here, when that one can be used (signed with this
    // key, for this system); else the archive is offered whole and compressed.
    if (QFileInfo::exists(root + QStringLiteral("/latest.json"))) {
        try {
            readPreviousRelease(root, publicKey, release.channel, release.platform);
            release.previous = root;
        } catch (const PublishError&) {
        }
    }
    summary.release = publishRelease(release, progress);

    // The pointer names the minimum beside the version, in the same file the installer follows to the
    // manifest; a new version's pointer was written whole above. A version published before gets its
    // minimum here, and only when the pointer names that version.
    const QString pointerPath = root + QStringLiteral("/latest.json");
    if (summary.release.latestVersion == options.version) {
        const QByteArray pointer = pointerBytes(options.version, options.minimum);
        if (readIfPresent(pointerPath) != pointer)
            writeFileAtomically(pointerPath, pointer);
        summary.pointerVersion = options.version;
        summary.pointerMinimum = options.minimum;
    } else {
        summary.pointerVersion = summary.release.latestVersion;
        try {
            const auto bytes = readIfPresent(pointerPath);
            if (bytes) {
                const auto minimum = stringIfPresent(parseJson(*bytes), "minimum");
                if (minimum)
                    summary.pointerMinimum = toQString(*minimum);
            }
        } catch (const FormatError&) {
        }
    }
    return summary;
}

LauncherReleaseOptions launcherReleaseOptionsFrom(const QCommandLineParser& parser)
{
    LauncherReleaseOptions options;
    options.keyFile = parser.value(QStringLiteral("key"));
    options.bundle = parser.value(QStringLiteral("bundle"));
    options.to = parser.value(QStringLiteral("to"));
    options.version = parser.value(QStringLiteral("version"));
    // isSet keeps "not given" apart from an empty value: an option that is absent leaves the field
    // at its default, while an empty minimum is passed on to checkVersions as text.
    if (parser.isSet(QStringLiteral("minimum")))
        options.minimum = parser.value(QStringLiteral("minimum"));
    if (parser.isSet(QStringLiteral("bundle-id")))
        options.bundleId = parser.value(QStringLiteral("bundle-id"));
    return options;
}

QString launcherReleaseReport(const LauncherReleaseOptions& options, const LauncherReleaseSummary& summary)
{
    // This part is shared by both sentences below, and it says when latest.json names another
    // version and was therefore not touched.
    QString pointer = QStringLiteral("latest.json names %1").arg(summary.pointerVersion);
    if (summary.pointerMinimum)
        pointer += QStringLiteral(" with the minimum %1").arg(*summary.pointerMinimum);
    if (summary.pointerVersion != options.version)
        pointer += QStringLiteral(" and was left as it was");
    if (summary.release.unchanged)
        return QStringLiteral("launcher %1 was already published with this bundle; %2").arg(options.version, pointer);
    // Each arg() fills the lowest numbered marker still left, so the calls must stay in the order
    // of the numbers. %3 is empty when the bundle was signed in this run.
    return QStringLiteral("published launcher %1: %2 files signed%3, %4 of %5 bytes; %6")
        .arg(options.version)
        .arg(summary.bundleFiles)
        .arg(summary.codeResourcesWritten ? QString() : QStringLiteral(" (the bundle's signature was already so)"))
        .arg(QString::fromUtf8(launcherArchiveName))
        .arg(summary.archiveSize)
        .arg(pointer);
}

} // namespace quenholt::publish
