#include "installer/patcher.h"

#include "common/log.h"
#include "installer/blobfetcher.h"
#include "installer/log.h"

#include "common/url.h"
#include "installer/backgroundjob.h"
#include "installer/jsonobject.h"
#include "platform/launcherplatform.h"
#include "signing/releasesignature.h"

#include <utility>

namespace quenholt {

namespace {

// The latest pointer's "version" as it goes into the manifest's address: a text as it is, any other
// JSON value as its JSON text (which can then never equal the manifest's own version).
QString versionText(const Json& pointer)
{
    const Json& version = requireMember(pointer, "version");
    if (version.is_null())
        throw MalformedAnswer("the member \"version\" is null");
    return toQString(version.is_string() ? version.get<std::string>() : version.dump());
}

} // namespace

Patcher::Patcher(QUrl baseUri, QNetworkAccessManager* client, QString gameFolder, TokenSource tokenSource,
                 PatcherOptions options)
    : baseUri(std::move(baseUri))
    , tokenSource(std::move(tokenSource))
    , gameFolder(std::move(gameFolder))
    , timeout(options.timeout)
    , downloadsAtOnce(options.downloadsAtOnce)
    , channel(std::move(options.channel))
    , platform(QString::fromLatin1(systemName))
    , verify(options.verify ? std::move(options.verify) : SignatureCheck(&ReleaseSignature::verify))
    , useEncodings(options.useEncodings)
    , m_releaseKey(options.releaseKey ? std::move(*options.releaseKey) : ReleaseSignature::builtInKey())
    , m_ownClient(client ? nullptr : makeHttpClient())
    , m_client(client ? client : m_ownClient.get())
    , m_ownsClient(!client)
    , m_turns(std::make_shared<TurnQueue>())
    , m_fetcher(std::make_unique<BlobFetcher>(std::max(options.downloadsAtOnce, 1)))
{
}

Patcher::~Patcher() = default;

void Patcher::close()
{
    if (!m_ownsClient)
        return;
    // Deleting the client aborts its replies; requests still waiting on them fail as unavailable.
    m_ownClient.reset();
    m_client = nullptr;
    m_fetcher->cancel();
}

QCoro::Task<Manifest> Patcher::latest()
{
    const Json pointer = co_await getJson();
    const QString version = versionText(pointer);
    const QString address = QStringLiteral("manifests/") + version + QStringLiteral(".json");
    auto manifestRequest = getBytes(address);
    const QByteArray bytes = co_await std::move(manifestRequest);
    auto signatureRequest = getBytes(address + QStringLiteral(".sig"), PatchFailure::unsigned_);
    const QByteArray signatureBytes = co_await std::move(signatureRequest);
    const QString signature = QString::fromUtf8(signatureBytes); // malformed sequences become U+FFFD

    // What is parsed is exactly what was verified: a re-serialised document would not be.
    if (!verify(bytes, signature, m_releaseKey))
        throw PatchException(PatchFailure::unsigned_);
    auto decoding = decodeInBackground(bytes);
    Json object = co_await std::move(decoding);
    if (!useEncodings) {
        // Read as a launcher that knows nothing of encodings reads it.
        const auto files = object.find("files");
        if (files != object.end() && files->is_array()) {
            for (Json& file : *files) {
                if (file.is_object())
                    file.erase(std::string(encodingsKey));
            }
        }
    }
    Manifest manifest = Manifest::fromJson(object);

    const Json& pointerVersion = pointer.at("version");
    const bool sameVersion =
        pointerVersion.is_string() && toQString(pointerVersion.get<std::string>()) == manifest.version;
    if (manifest.channel.value_or(QStringLiteral("game")) != channel || manifest.platform != platform || !sameVersion)
        throw PatchException(PatchFailure::unsigned_);
    co_return manifest;
}

QCoro::Task<HttpHeaders> Patcher::headers()
{
    const QString token = co_await tokenSource();
    HttpHeaders result;
    // No token (the launcher's own release files): no header at all, not an empty bearer.
    if (!token.isEmpty())
        result.append({QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()});
    co_return result;
}

QCoro::Task<HttpResponse> Patcher::get(QString path)
{
    HttpHeaders sent = co_await headers();
    if (!m_client)
        throw PatchException(PatchFailure::unavailable); // closed
    const QUrl address = resolveAddress(baseUri, path);
    try {
        auto request = httpGet(m_client, address, std::move(sent), HttpLimits{.transfer = timeout});
        HttpResponse response = co_await std::move(request);
        co_return response;
    } catch (const NetworkError& caught) {
        logCaught(installerLog, "a request to the release service", caught);
        // No connection, name lookup, TLS, a broken answer, a redirect to another origin, a service
        // that stops answering, the client closed meanwhile.
    }
    throw PatchException(PatchFailure::unavailable);
}

QCoro::Task<Json> Patcher::getJson()
{
    auto request = get(QStringLiteral("latest.json"));
    const HttpResponse response = co_await std::move(request);
    if (response.status == 401)
        throw PatchException(PatchFailure::unauthorised);
    if (response.status == 404)
        throw ReleaseNotPublished();
    if (response.status != 200)
        throw PatchException(PatchFailure::unavailable);
    auto decoding = decodeInBackground(response.body);
    co_return co_await std::move(decoding);
}

QCoro::Task<QByteArray> Patcher::getBytes(QString path, std::optional<PatchFailure> missing)
{
    auto request = get(std::move(path));
    HttpResponse response = co_await std::move(request);
    if (response.status == 404 && missing)
        throw PatchException(*missing);
    if (response.status == 401)
        throw PatchException(PatchFailure::unauthorised);
    if (response.status != 200)
        throw PatchException(PatchFailure::unavailable);
    co_return std::move(response.body);
}

QCoro::Task<Json> Patcher::decodeInBackground(QByteArray bytes)
{
    auto decoding = inBackground(&decodeJsonObject, std::move(bytes));
    co_return co_await std::move(decoding);
}

} // namespace quenholt
