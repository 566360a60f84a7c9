// The property-list reader that takes a new launcher bundle's version and identifier from its
// Info.plist: any document gives a value or none.

#include "fuzzing.h"

#include "self_update/propertylist.h"

using namespace quenholt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray document = fuzz::bytesOf(data, size);
    (void)propertyListValue(document, QStringLiteral("CFBundleShortVersionString"));
    (void)propertyListValue(document, QStringLiteral("CFBundleIdentifier"));
    return 0;
}
