#pragma once

// An encoding's bytes taken front to back from a Delta::Input in pieces of up to a MiB, so that a
// decoder can look at what is there, take part of it, and leave the rest for later.

#include "installer/delta.h"

#include <algorithm>
#include <cstring>

namespace quenholt {

class InputPieces {
public:
    static constexpr qsizetype pieceSize = 1 << 20;

    explicit InputPieces(Delta::Input& input)
        : m_input(input)
    {
    }

    // The bytes not yet taken of the current piece, fetching the next one when it is used up; empty
    // only at the end of the input. Valid until the next call of a non-const member.
    QByteArrayView peek()
    {
        if (m_piece.isEmpty() && !m_ended) {
            m_piece = m_input.next(pieceSize);
            m_ended = m_piece.isEmpty();
        }
        return m_piece;
    }

    // Takes the first `count` bytes of what peek() gave.
    void take(qsizetype count) { m_piece = m_piece.sliced(count); }

    bool atEnd() { return peek().isEmpty(); }

    // The next `count` bytes into `into`; false when the input ends first.
    bool read(char* into, qsizetype count)
    {
        while (count > 0) {
            const QByteArrayView bytes = peek();
            if (bytes.isEmpty())
                return false;
            const qsizetype n = std::min(count, bytes.size());
            std::memcpy(into, bytes.data(), std::size_t(n));
            take(n);
            into += n;
            count -= n;
        }
        return true;
    }

private:
    Delta::Input& m_input;
    QByteArrayView m_piece;
    bool m_ended = false;
};

} // namespace quenholt
