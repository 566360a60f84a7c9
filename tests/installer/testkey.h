#pragma once

// A throw-away release-signing key pair, made afresh for each test run.

#include <QByteArray>
#include <QString>

#include <memory>

namespace quenholt::test {

class TestKey {
public:
    TestKey();
    ~TestKey();
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    // Base64 of the raw 64-byte X||Y point, as the launcher is built with.
    QString publicKey() const;
    // Base64 of the raw 64-byte r||s ECDSA P-256 signature over SHA-256 of `data`.
    QString sign(const QByteArray& data) const;

private:
    struct Key;
    std::unique_ptr<Key> m_key;
};

} // namespace quenholt::test
