#pragma once

// Launcher bundles, their code signature and their release archives, made for tests with the real
// zip tools and a throw-away signing key.

#include "buildconstants.h"
#include "self_update/bundlecheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <memory>

namespace quenholt::test {

// A P-256 key pair made in this process.
class TestKey {
public:
    TestKey()
        : m_key(EVP_EC_gen("P-256"), &EVP_PKEY_free)
    {
    }

    // base64 of X||Y, the form the launcher is built with
    QString publicText() const
    {
        unsigned char point[65] = {};
        size_t length = 0;
        if (!m_key ||
            EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length) != 1 ||
            length != 65)
            return {};
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(point + 1), 64).toBase64());
    }

    // base64 of r||s of an ECDSA P-256 / SHA-256 signature of `data`
    QByteArray sign(const QByteArray& data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char der[80] = {};
        size_t length = sizeof der;
        if (!m_key ||
            EVP_DigestSignInit_ex(context.get(), nullptr, "SHA256", nullptr, nullptr, m_key.get(), nullptr) != 1 ||
            EVP_DigestSign(context.get(), der, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                           size_t(data.size())) != 1)
            return {};
        const unsigned char* at = der;
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(d2i_ECDSA_SIG(nullptr, &at, long(length)),
                                                                        &ECDSA_SIG_free);
        unsigned char raw[64] = {};
        if (!signature || BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw, 32) != 32 ||
            BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw + 32, 32) != 32)
            return {};
        return QByteArray(reinterpret_cast<const char*>(raw), 64).toBase64();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size() && out.flush();
}

inline QByteArray readFile(const QString& path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

inline bool makeLink(const QString& target, const QString& link)
{
    QDir().mkpath(QFileInfo(link).path());
    return QFile::link(target, link);
}

// Runs a tool in `folder` and waits for it; false (with a warning) unless it exits with 0.
inline bool runTool(const QString& name, const QStringList& arguments, const QString& folder,
                    const QByteArray& input = {})
{
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        qWarning("%s is not installed", qPrintable(name));
        return false;
    }
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("%s %s failed: %s", qPrintable(name), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
        return false;
    }
    return true;
}

inline QString infoPlist(const QString& identifier, const QString& version)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\">\n"
                          "<dict>\n"
                          "\t<key>CFBundleExecutable</key>\n"
                          "\t<string>Quenholt Launcher</string>\n"
                          "\t<key>CFBundleIdentifier</key>\n"
                          "\t<string>%1</string>\n"
                          "\t<key>CFBundleShortVersionString</key>\n"
                          "\t<string>%2</string>\n"
                          "</dict>\n"
                          "</plist>\n")
        .arg(identifier.toHtmlEscaped(), version.toHtmlEscaped());
}

inline QString programPath(const QString& bundle)
{
    return bundle + QStringLiteral("/Contents/MacOS/Quenholt Launcher");
}

// A launcher bundle: its Info.plist, its program (a shell script with `script` as its body), a
// resource and a link to that resource inside the bundle. Not signed.
inline bool writeBundle(const QString& bundle, const QString& version,
                        const QString& identifier = QString::fromUtf8(build::bundleIdentifier),
                        const QByteArray& script = "exit 0\n")
{
    const QString program = programPath(bundle);
    return writeFile(bundle + QStringLiteral("/Contents/Info.plist"), infoPlist(identifier, version).toUtf8()) &&
           writeFile(program, "#!/bin/sh\n" + script) &&
           QFile::setPermissions(program, QFile::permissions(program) | QFileDevice::ExeOwner) &&
           writeFile(bundle + QStringLiteral("/Contents/Resources/readme.txt"), "launcher " + version.toUtf8()) &&
           makeLink(QStringLiteral("readme.txt"), bundle + QStringLiteral("/Contents/Resources/current.txt"));
}

// Lists every regular file of the bundle (but the two signature files) with its SHA-256 in
// CodeResources.json and signs that file's bytes with `key`.
inline bool signBundle(const QString& bundle, const TestKey& key)
{
    const QString resources = QLatin1String(codeResourcesPath);
    const QString signature = QLatin1String(codeResourcesSignaturePath);
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    QDirIterator walk(bundle, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QFileInfo info(path);
        const QString relative = QDir(bundle).relativeFilePath(path);
        if (info.isSymLink() || relative == resources || relative == signature)
            continue;
        const QByteArray hash = QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex();
        files[relative.toStdString()] = hash.toStdString();
    }
    const nlohmann::ordered_json document = {{"files", files}};
    const QByteArray bytes = QByteArray::fromStdString(document.dump(2));
    return writeFile(bundle + QLatin1Char('/') + resources, bytes) &&
           writeFile(bundle + QLatin1Char('/') + signature, key.sign(bytes) + "\n");
}

// "zip -qry <archive> <entries>" run in `folder`: links are stored as links.
inline bool zipEntries(const QString& folder, const QString& archive, const QStringList& entries)
{
    QFile::remove(archive);
    QDir().mkpath(QFileInfo(archive).path());
    return runTool(QStringLiteral("zip"), QStringList{QStringLiteral("-qry"), archive} + entries, folder);
}

// Gives the archive's entry `from` the name `to`, with zipnote.
inline bool renameEntry(const QString& archive, const QString& from, const QString& to)
{
    const QByteArray edits = "@ " + from.toUtf8() + "\n@=" + to.toUtf8() +
                             "\n@ (comment above this line)\n@ (zip file comment below this line)\n";
    return runTool(QStringLiteral("zipnote"), {QStringLiteral("-w"), archive}, QFileInfo(archive).path(), edits);
}

} // namespace quenholt::test
