/*
 * Supplies random strings, password hashes, comparison and hex text to the development service on
 * top of OpenSSL. The functions share no state, so they can be called in any order. Tokens and
 * codes both draw on randomBytes, so a failing random source reaches their callers as an
 * exception.
 */
#include "servicecrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quenholt::devserver {

std::string randomBytes(std::size_t count)
{
    std::string bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(count)) != 1)
        throw std::runtime_error("The random source failed");
    return bytes;
}

std::string randomToken()
{
    return toHex(randomBytes(32));
}

std::string randomCode(std::size_t length, std::string_view alphabet)
{
    if (alphabet.empty() || alphabet.size() > 256)
        throw std::invalid_argument("randomCode needs an alphabet of 1 to 256 characters");
    // Bytes at or above the largest multiple of the alphabet's size are drawn again, so that every
    // character is equally likely.
    const unsigned limit = 256 - 256 % unsigned(alphabet.size());
    std::string code;
    code.reserve(length);
    while (code.size() < length) {
        for (unsigned char byte : randomBytes(length)) {
            // The last round may bring more usable bytes than are needed; the length test drops
            // them. With 10 characters the limit is 250: byte 137 picks index 7, while 250 to 255
            // are skipped.
            if (byte < limit && code.size() < length)
                code.push_back(alphabet[byte % alphabet.size()]);
        }
    }
    return code;
}

std::string passwordHash(std::string_view password, std::string_view salt, int iterations)
{
    std::string hash(32, '\0');
    // An iteration count below 1 is raised to 1.
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                          int(salt.size()), iterations < 1 ? 1 : iterations, EVP_sha256(), int(hash.size()),
                          reinterpret_cast<unsigned char*>(hash.data())) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return hash;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // The lengths must match first, since CRYPTO_memcmp reads a.size() bytes from both; a
    // difference in length therefore returns at once.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // Unsigned, so that bytes from 0x80 up don't become negative indices into the digits.
    for (unsigned char byte : bytes) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0f]);
    }
    return hex;
}

} // namespace quenholt::devserver
