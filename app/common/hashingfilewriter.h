#pragma once

// Writes a body to a file and hashes it on a thread of its own while it arrives, so that the thread
// that receives the body only hands its pieces over and nothing is read back afterwards. The hash is
// the SHA-256 of exactly the bytes that were written.

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace quenholt {

class HashingFileWriter {
public:
    // Creates the file (or empties it) for writing; FileSystemError when that fails. Pieces wait for
    // the writing thread in a queue of at most `queueLimit` bytes: append blocks while it is full (the
    // disk is slower than the network), which holds the body back at the socket.
    explicit HashingFileWriter(QString path, qsizetype queueLimit = 4 << 20);
    // Stops the thread, drops the pieces not yet written and closes the file (which stays where it is).
    ~HashingFileWriter();
    HashingFileWriter(const HashingFileWriter&) = delete;
    HashingFileWriter& operator=(const HashingFileWriter&) = delete;

    // Hands the next piece over. FileSystemError when an earlier piece could not be written.
    void append(QByteArray piece);

    // Once every piece is handed over: waits until all of them are written and the file is closed,
    // without blocking the caller's thread, and answers the lower-case hexadecimal SHA-256 of the bytes
    // written. FileSystemError when a write or the close failed. Nothing can be appended afterwards.
    QCoro::Task<QString> finish();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace quenholt
