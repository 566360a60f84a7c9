#pragma once

// The lzma patch format: the new file as one raw LZMA stream whose dictionary starts out holding the
// whole old file, so that a match reaches back into the old file as into the new one's own earlier
// bytes. LZMA codes literals by their context and the byte a match would have put there, and its
// range coder spends fractions of bits, so it makes patches about 8% smaller than a zstd patch of
// the same pair (0.92 of it over 41 release pairs), at about a third of zstd's decoding speed. Made
// by the publisher (publish/encoders.h), applied by applyLzmaPatch (installer/encodings.h);
// docs/lzmapatch.md describes it too.
//
// A patch is:
//
//   magic        4 bytes  "QHL1"
//   properties   1 byte   (pb * 5 + lp) * 9 + lc, as in LZMA's own header: lc the literal context
//                         bits, lp the literal position bits, pb the position bits; lc + lp at most
//                         4, pb at most 4
//   stream       the range-coded LZMA symbols (literals, matches, repeated matches), starting with
//                the range coder's first five bytes (the first of them 0), ending with its last ones
//
// and nothing after. The stream decodes to exactly the new file's size, without an end marker, and
// the range coder's code is 0 after its last symbol: what liblzma's raw LZMA1 encoder (filter
// LZMA1EXT without flags) makes with the old file as its preset dictionary and a dictionary of at
// least both sizes together.
//
// Positions, for the literal and position contexts, count from the old file's first byte: the new
// file's first byte is at the old file's size. The byte before it (for its literal context) is the
// old file's last one, 0 when the old file is empty. A distance reaches at most back to the old
// file's first byte.

namespace quenholt::lzmapatch {

inline constexpr char magic[4] = {'Q', 'H', 'L', '1'};
inline constexpr int headerSize = 5;

struct Properties {
    int lc = 0; // literal context bits
    int lp = 0; // literal position bits
    int pb = 0; // position bits
};

// The properties byte of lc, lp and pb, and back; and whether a byte is one this format allows.
constexpr unsigned char propertiesByte(int lc, int lp, int pb)
{
    return static_cast<unsigned char>((pb * 5 + lp) * 9 + lc);
}
constexpr Properties propertiesOf(unsigned char byte)
{
    return Properties{byte % 9, byte / 9 % 5, byte / 45};
}
constexpr bool validProperties(unsigned char byte)
{
    const Properties properties = propertiesOf(byte);
    return byte < 9 * 5 * 5 && properties.lc + properties.lp <= 4; // and so pb <= 4
}

} // namespace quenholt::lzmapatch
