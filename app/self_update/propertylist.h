#pragma once

// A reader of XML property lists, enough to read a bundle's Info.plist the way
// "plutil -extract KEY raw" does.

#include <QByteArray>
#include <QString>

#include <optional>

namespace quenholt {

// The value of `key` in the top-level dictionary of an XML property list: a string as it is, an
// integer or real as its text, a boolean as "true" or "false". None when the text is not a
// well-formed property list whose top level is a dictionary, when the key is missing, or when its
// value is of another kind (a dictionary, an array, data, a date). When the key appears twice, the
// first one counts.
std::optional<QString> propertyListValue(const QByteArray& document, const QString& key);

// The same for a file; none when it can't be read.
std::optional<QString> propertyListFileValue(const QString& file, const QString& key);

} // namespace quenholt
