// Finding and checking the latest release: the pointer, the manifest and its signature, fetched from
// the development service's release root over loopback.

#include "releasefixture.h"

#include "account/authfailure.h"
#include "signing/releasesignature.h"
#include "support/deepjson.h"

#include <QTest>

using namespace quenholt;
using namespace quenholt::test;

namespace {

const std::string hashA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string hashB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The other system's name: a manifest for it must be refused here.
std::string otherSystem()
{
    return std::string(systemName) == "linux" ? "macos" : "linux";
}

Json manifestJson(const std::string& version)
{
    return Json{{"version", version},
                {"executable", "bin/game"},
                {"files", Json::array({Json{{"path", "bin/game"}, {"size", 3}, {"sha256", hashA}, {"executable", true}},
                                       Json{{"path", "data/a.pak"},
                                            {"size", 0},
                                            {"sha256", hashB},
                                            {"delta", Json{{"from", hashA}, {"sha256", hashB}, {"size", 9}}}}})},
                {"channel", "game"},
                {"platform", systemName}};
}

// Sets or removes a member: an empty `value` text removes it, any other is parsed as JSON.
Json withMember(Json object, const std::string& key, const QByteArray& value)
{
    return value.isEmpty() ? without(std::move(object), key) : with(std::move(object), key, parseJson(value));
}

QCoro::Task<QString> failingToken()
{
    throw AuthException(AuthFailure::sessionExpired);
    co_return QString();
}

} // namespace

class TestLatest : public QObject {
    Q_OBJECT

    std::unique_ptr<ReleaseFixture> f;

    std::string latestEnding(PatcherOptions options = {}, const std::optional<QString>& token = std::nullopt)
    {
        auto patcher = f->patcher(std::move(options), token);
        return endingOf(await(patcher->latest()));
    }

private slots:
    void init() { f = std::make_unique<ReleaseFixture>(); }
    void cleanup() { f.reset(); }

    void yieldsTheCheckedManifest()
    {
        f->publish(text(manifestJson("1.4")), QStringLiteral("1.4"));
        int tokensAsked = 0;
        auto patcher = std::make_unique<Patcher>(
            f->releaseRoot(), nullptr, f->gameFolder(),
            [&tokensAsked, token = f->accessToken] {
                ++tokensAsked;
                return yieldToken(token);
            },
            PatcherOptions{.releaseKey = f->key.publicKey()});
        const auto outcome = await(patcher->latest());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());

        const Manifest expected{
            q(systemName),
            QStringLiteral("game"),
            QStringLiteral("1.4"),
            QStringLiteral("bin/game"),
            {PatchFile{QStringLiteral("bin/game"), 3, q(hashA), std::nullopt, true},
             PatchFile{QStringLiteral("data/a.pak"), 0, q(hashB), PatchDelta{q(hashA), q(hashB), 9}, false}}};
        QVERIFY(*outcome.value == expected);

        const auto seen = f->server->seen();
        QCOMPARE(seen.size(), 3u);
        const std::vector<std::string> paths{ReleaseFixture::servedPath("latest.json"),
                                             ReleaseFixture::servedPath("manifests/1.4.json"),
                                             ReleaseFixture::servedPath("manifests/1.4.json.sig")};
        for (std::size_t i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].path, paths[i]);
            QCOMPARE(seen[i].method, std::string("GET"));
            QCOMPARE(q(seen[i].headers.at("authorization")), "Bearer " + f->accessToken);
        }
        QCOMPARE(tokensAsked, 3);
    }

    void checksWhatTheManifestNames_data()
    {
        QTest::addColumn<QString>("patcherChannel");
        QTest::addColumn<QByteArray>("channel");  // JSON; empty: absent
        QTest::addColumn<QByteArray>("platform"); // JSON; empty: absent
        QTest::addColumn<QString>("ending");
        const QByteArray thisSystem = text(Json(systemName));
        const QString ok = QStringLiteral("ok");
        const QString refused = QStringLiteral("PatchFailure.unsigned");
        QTest::newRow("no channel, game") << "game" << QByteArray() << thisSystem << ok;
        QTest::newRow("no channel, launcher") << "launcher" << QByteArray() << thisSystem << refused;
        QTest::newRow("channel null, game") << "game" << QByteArray("null") << thisSystem << ok;
        QTest::newRow("channel launcher, launcher") << "launcher" << QByteArray("\"launcher\"") << thisSystem << ok;
        QTest::newRow("channel beta, game") << "game" << QByteArray("\"beta\"") << thisSystem << refused;
        QTest::newRow("no platform") << "game" << QByteArray("\"game\"") << QByteArray() << refused;
        QTest::newRow("platform null") << "game" << QByteArray("\"game\"") << QByteArray("null") << refused;
        QTest::newRow("the other system") << "game" << QByteArray("\"game\"") << text(Json(otherSystem())) << refused;
        QTest::newRow("platform in capitals")
            << "game" << QByteArray("\"game\"") << text(Json(q(systemName).toUpper().toStdString())) << refused;
    }
    void checksWhatTheManifestNames()
    {
        QFETCH(QString, patcherChannel);
        QFETCH(QByteArray, channel);
        QFETCH(QByteArray, platform);
        QFETCH(QString, ending);
        const Json manifest = withMember(withMember(manifestJson("2.0"), "channel", channel), "platform", platform);
        f->publish(text(manifest), QStringLiteral("2.0"));
        QCOMPARE(q(latestEnding(PatcherOptions{.channel = patcherChannel})), ending);
    }

    // The pointer's version names the manifest; only a text can equal the manifest's own version.
    void followsThePointer_data()
    {
        QTest::addColumn<QByteArray>("pointer");
        QTest::addColumn<QString>("publishedAs");     // where the manifest lies: manifests/<this>.json
        QTest::addColumn<QString>("manifestVersion"); // the version the manifest names
        QTest::addColumn<QString>("ending");
        QTest::newRow("matching, with other keys") << text(Json{{"notes", "x"}, {"version", "3.1"}}) << "3.1"
                                                   << "3.1"
                                                   << "ok";
        QTest::newRow("the number 12") << text(Json{{"version", 12}}) << "12"
                                       << "12"
                                       << "PatchFailure.unsigned";
        QTest::newRow("another version inside") << text(Json{{"version", "3.1"}}) << "3.1"
                                                << "3.0"
                                                << "PatchFailure.unsigned";
        QTest::newRow("no version") << text(Json{{"latest", "3.1"}}) << "3.1"
                                    << "3.1"
                                    << "MalformedAnswer";
        QTest::newRow("version null") << text(Json{{"version", nullptr}}) << "3.1"
                                      << "3.1"
                                      << "MalformedAnswer";
        QTest::newRow("an array") << text(Json::array({"3.1"})) << "3.1"
                                  << "3.1"
                                  << "MalformedAnswer";
        QTest::newRow("a text") << text(Json("3.1")) << "3.1"
                                << "3.1"
                                << "MalformedAnswer";
    }
    void followsThePointer()
    {
        QFETCH(QByteArray, pointer);
        QFETCH(QString, publishedAs);
        QFETCH(QString, manifestVersion);
        QFETCH(QString, ending);
        f->publish(text(manifestJson(manifestVersion.toStdString())), publishedAs, pointer);
        QCOMPARE(q(latestEnding()), ending);
        if (ending == "PatchFailure.unsigned") // it fetched and checked the manifest the pointer named
            QCOMPARE(f->server->seen(ReleaseFixture::servedPath("manifests/" + publishedAs + ".json.sig")).size(), 1u);
    }

    void checksTheSignature_data()
    {
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<int>("flippedByte");      // -1: none
        QTest::addColumn<QByteArray>("signature"); // served instead of the real one when not empty
        QTest::addColumn<QString>("ending");
        QTest::newRow("good") << false << -1 << QByteArray() << "ok";
        QTest::newRow("signed with another key") << true << -1 << QByteArray() << "PatchFailure.unsigned";
        QTest::newRow("first byte changed") << false << 0 << QByteArray() << "PatchFailure.unsigned";
        QTest::newRow("a byte in the middle changed") << false << 40 << QByteArray() << "PatchFailure.unsigned";
        QTest::newRow("not base64") << false << -1 << QByteArray("not a signature!") << "PatchFailure.unsigned";
        QTest::newRow("empty") << false << -1 << QByteArray("\n") << "PatchFailure.unsigned";
    }
    void checksTheSignature()
    {
        QFETCH(bool, otherKey);
        QFETCH(int, flippedByte);
        QFETCH(QByteArray, signature);
        QFETCH(QString, ending);
        QByteArray manifest = text(manifestJson("1.0"));
        f->publish(manifest, QStringLiteral("1.0"));
        if (otherKey)
            f->putReleaseFile(QStringLiteral("manifests/1.0.json.sig"), TestKey().sign(manifest).toLatin1());
        if (flippedByte >= 0) {
            manifest[flippedByte] = char(manifest[flippedByte] ^ 0x01);
            f->putReleaseFile(QStringLiteral("manifests/1.0.json"), manifest);
        }
        if (!signature.isEmpty())
            f->putReleaseFile(QStringLiteral("manifests/1.0.json.sig"), signature);
        QCOMPARE(q(latestEnding()), ending);
    }

    // The check is given exactly the bytes served, and those bytes are what is read: a manifest laid
    // out in its own way (spaces, an unusual order) is accepted as it is.
    void checksAndReadsTheBytesServed()
    {
        const QByteArray manifest = "{ \"platform\" : " + text(Json(systemName)) +
                                    ",\n  \"files\" : [ ],\n  \"executable\" : \"run\", \"version\" : \"7\" }\n";
        f->publish(manifest, QStringLiteral("7"));
        auto checked = std::make_shared<QByteArray>();
        const QString key = f->key.publicKey();
        auto patcher = f->patcher(
            PatcherOptions{.verify = [checked](const QByteArray& data, const QString& signature, const QString& key) {
                *checked = data;
                return ReleaseSignature::verify(data, signature, key);
            }});
        const auto outcome = await(patcher->latest());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(*checked, manifest);
        QCOMPARE(outcome.value->version, QStringLiteral("7"));
        QCOMPARE(outcome.value->executable, QStringLiteral("run"));
    }

    // A signature file that is not UTF-8 still reaches the check, with replacement characters.
    void checksASignatureThatIsNotUtf8()
    {
        const QByteArray manifest = text(manifestJson("1.0"));
        f->publish(manifest, QStringLiteral("1.0"));
        f->putReleaseFile(QStringLiteral("manifests/1.0.json.sig"), f->key.sign(manifest).toLatin1() + "\xff\xfe");
        auto given = std::make_shared<QString>();
        auto patcher = f->patcher(
            PatcherOptions{.verify = [given](const QByteArray& data, const QString& signature, const QString& key) {
                *given = signature;
                return ReleaseSignature::verify(data, signature, key);
            }});
        QCOMPARE(endingOf(await(patcher->latest())), std::string("PatchFailure.unsigned"));
        QVERIFY(given->endsWith(QString(2, QChar::ReplacementCharacter)));
    }

    // What each of the three requests makes of the service's answers.
    void requestOutcomes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("ending");
        const QString pointer = QStringLiteral("latest.json");
        const QString manifest = QStringLiteral("manifests/1.0.json");
        const QString signature = QStringLiteral("manifests/1.0.json.sig");
        const QByteArray refusal = text(Json{{"code", "invalid_token"}});
        const QByteArray goodPointer = text(Json{{"version", "1.0"}});
        auto row = [](const char* name, const QString& file, int status, const QByteArray& body, const char* ending) {
            QTest::newRow(name) << file << status << body << QString::fromLatin1(ending);
        };
        row("pointer 401", pointer, 401, refusal, "PatchFailure.unauthorised");
        row("manifest 401", manifest, 401, refusal, "PatchFailure.unauthorised");
        row("signature 401", signature, 401, refusal, "PatchFailure.unauthorised");
        row("pointer 404", pointer, 404, {}, "PatchFailure.unavailable");
        row("manifest 404", manifest, 404, {}, "PatchFailure.unavailable");
        row("signature 404", signature, 404, {}, "PatchFailure.unsigned");
        row("pointer 500", pointer, 500, {}, "PatchFailure.unavailable");
        row("manifest 500", manifest, 500, {}, "PatchFailure.unavailable");
        row("signature 500", signature, 500, {}, "PatchFailure.unavailable");
        row("signature 403", signature, 403, {}, "PatchFailure.unavailable");
        row("pointer 201", pointer, 201, goodPointer, "PatchFailure.unavailable");
        row("pointer not JSON", pointer, 200, "version 1.0", "FormatError");
        row("pointer not UTF-8", pointer, 200, "{\"version\":\"1.\xff\"}", "FormatError");
        row("pointer an array", pointer, 200, "[\"1.0\"]", "MalformedAnswer");
        row("pointer empty", pointer, 200, {}, "FormatError");
        row("pointer 100,000 deep", pointer, 200, nestedArrays(hostileDepth), "FormatError");
        row("pointer's version 100,000 deep", pointer, 200, nestedUnder("version", hostileDepth), "FormatError");
    }
    void requestOutcomes()
    {
        QFETCH(QString, file);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, ending);
        f->publish(text(manifestJson("1.0")), QStringLiteral("1.0"));
        f->server->answer(ReleaseFixture::servedPath(file), devserver::CannedAnswer{status, body.toStdString()});
        QCOMPARE(q(latestEnding()), ending);
    }

    // Signed manifests whose content is not a good manifest.
    void signedButBadManifests_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("ending");
        const Json good = manifestJson("1.0");
        Json badHash = good;
        badHash["files"][0]["sha256"] = hashA.substr(1);
        QTest::newRow("not JSON") << QByteArray("manifest 1.0") << "FormatError";
        QTest::newRow("not UTF-8") << QByteArray("{\"version\":\"1.0\xc0\"}") << "FormatError";
        QTest::newRow("an array") << text(Json::array({good})) << "MalformedAnswer";
        QTest::newRow("files an object") << text(with(good, "files", Json::object())) << "MalformedAnswer";
        QTest::newRow("a size that is a text")
            << text(with(good, "files", Json::array({Json{{"path", "a"}, {"size", "3"}, {"sha256", hashA}}})))
            << "MalformedAnswer";
        QTest::newRow("a bad hash") << text(badHash) << "PatchFailure.corrupt";
        QTest::newRow("100,000 deep") << nestedUnder("version", hostileDepth) << "FormatError";
    }
    void signedButBadManifests()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, ending);
        f->publish(manifest, QStringLiteral("1.0"));
        QCOMPARE(q(latestEnding()), ending);
    }

    void gameFilesNeedAValidToken_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("not-a-token");
    }
    void gameFilesNeedAValidToken()
    {
        QFETCH(QString, token);
        f->publish(text(manifestJson("1.0")), QStringLiteral("1.0"));
        QCOMPARE(latestEnding({}, token), std::string("PatchFailure.unauthorised"));
        const auto seen = f->server->seen(ReleaseFixture::servedPath("latest.json"));
        QCOMPARE(seen.size(), 1u);
        // Without a token no authorization header is sent at all.
        const auto header = seen[0].headers.find("authorization");
        QCOMPARE(header != seen[0].headers.end(), !token.isEmpty());
        if (!token.isEmpty())
            QCOMPARE(q(header->second), "Bearer " + token);
    }

    void launcherFilesNeedNoToken()
    {
        const QByteArray manifest = text(with(manifestJson("5.0"), "channel", "launcher"));
        const QString root = q(f->server->baseUrl()) + "launcher/" + q(systemName) + "/";
        writeFile(f->dir.filePath("launcher-releases/manifests/5.0.json"), manifest);
        writeFile(f->dir.filePath("launcher-releases/manifests/5.0.json.sig"), f->key.sign(manifest).toLatin1());
        writeFile(f->dir.filePath("launcher-releases/latest.json"), text(Json{{"version", "5.0"}}));
        Patcher patcher(QUrl(root), nullptr, f->dir.filePath("bundle"), fixedToken(QString()),
                        PatcherOptions{.channel = "launcher", .releaseKey = f->key.publicKey()});
        const auto outcome = await(patcher.latest());
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        QCOMPARE(outcome.value->version, QStringLiteral("5.0"));
    }

    void unreachableServiceIsUnavailable()
    {
        f->server->stop();
        QCOMPARE(latestEnding(), std::string("PatchFailure.unavailable"));
    }

    // A failure of the token source is not the installer's: it passes unchanged.
    void tokenFailurePassesThrough()
    {
        Patcher patcher(
            f->releaseRoot(), nullptr, f->gameFolder(), [] { return failingToken(); },
            PatcherOptions{.releaseKey = f->key.publicKey()});
        const auto outcome = await(patcher.latest());
        const auto error = outcome.errorAs<AuthException>();
        QVERIFY2(error, outcome.errorText().c_str());
        QCOMPARE(error->failure, AuthFailure::sessionExpired);
    }

    void closesOnlyItsOwnClient()
    {
        f->publish(text(manifestJson("1.0")), QStringLiteral("1.0"));
        auto own = f->patcher();
        QVERIFY(own->client());
        own->close();
        QVERIFY(!own->client());
        QCOMPARE(endingOf(await(own->latest())), std::string("PatchFailure.unavailable"));

        QNetworkAccessManager client;
        Patcher lent(f->releaseRoot(), &client, f->gameFolder(), fixedToken(f->accessToken),
                     PatcherOptions{.releaseKey = f->key.publicKey()});
        QCOMPARE(lent.client(), &client);
        lent.close();
        QCOMPARE(lent.client(), &client);
        QCOMPARE(endingOf(await(lent.latest())), std::string("ok"));
    }

    void decodesOnlyUtf8JsonObjects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("ending");
        QTest::newRow("an object") << QByteArray("{\"a\":[1,{\"b\":null}]}") << "ok";
        QTest::newRow("a number") << QByteArray("12") << "MalformedAnswer";
        QTest::newRow("null") << QByteArray("null") << "MalformedAnswer";
        QTest::newRow("overlong UTF-8") << QByteArray("{\"a\":\"\xc0\xaf\"}") << "FormatError";
        QTest::newRow("a lone surrogate") << QByteArray("{\"a\":\"\xed\xa0\x80\"}") << "FormatError";
        QTest::newRow("Latin-1") << QByteArray("{\"caf\xe9\":1}") << "FormatError";
        QTest::newRow("two values") << QByteArray("{}{}") << "FormatError";
        QTest::newRow("a comment") << QByteArray("{} // x") << "FormatError";
        QTest::newRow("nested as deep as allowed") << nestedUnder("a", int(maxJsonDepth)) << "ok";
        QTest::newRow("nested one deeper") << nestedUnder("a", int(maxJsonDepth) + 1) << "FormatError";
        QTest::newRow("100,000 deep") << nestedUnder("a", hostileDepth) << "FormatError";
    }
    void decodesOnlyUtf8JsonObjects()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, ending);
        QCOMPARE(q(endingOf(await(PatcherAccess::decodeInBackground(bytes)))), ending);
    }

    // Members keep their order, however many there are; a repeated name keeps its first place and
    // takes its last value.
    void decodingKeepsMemberOrder()
    {
        QByteArray bytes = "{";
        std::vector<std::string> names;
        for (int i = 0; i < 40; ++i) {
            names.push_back("m" + std::to_string((i * 17) % 40));
            bytes += "\"" + QByteArray::fromStdString(names.back()) + "\":" + QByteArray::number(i) + ",";
        }
        bytes += "\"m0\":\"last\",\"m17\":\"again\"}";
        const auto outcome = await(PatcherAccess::decodeInBackground(bytes));
        QVERIFY2(outcome.ok(), outcome.errorText().c_str());
        std::vector<std::string> order;
        for (const auto& member : outcome.value->items())
            order.push_back(member.key());
        QVERIFY(order == names);
        QVERIFY(outcome.value->at("m0") == Json("last"));
        QVERIFY(outcome.value->at("m17") == Json("again"));
        QVERIFY(outcome.value->at("m34") == Json(2));
    }
};

QTEST_GUILESS_MAIN(TestLatest)
#include "test_latest.moc"
