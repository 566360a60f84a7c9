#include "self_update/propertylist.h"

#include <QFile>
#include <QXmlStreamReader>

namespace quenholt {

namespace {

// The next start or end element; false at the end of the document or on an error.
bool nextElement(QXmlStreamReader& xml)
{
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement || token == QXmlStreamReader::EndElement)
            return true;
        if (token == QXmlStreamReader::Characters && !xml.isWhitespace()) {
            xml.raiseError(QStringLiteral("text outside an element's value"));
            return false;
        }
    }
    return false;
}

// With the reader on a value's start element: the value as text when it is a simple one, else none;
// the reader ends on the value's end element.
std::optional<QString> readValue(QXmlStreamReader& xml)
{
    const QStringView kind = xml.name();
    if (kind == u"string" || kind == u"integer" || kind == u"real")
        return xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    if (kind == u"true" || kind == u"false") {
        const QString value = kind.toString();
        xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement); // must be empty
        return value;
    }
    if (kind == u"dict" || kind == u"array" || kind == u"data" || kind == u"date") {
        xml.skipCurrentElement();
        return std::nullopt;
    }
    xml.raiseError(QStringLiteral("not a property list value"));
    return std::nullopt;
}

} // namespace

std::optional<QString> propertyListValue(const QByteArray& document, const QString& key)
{
    QXmlStreamReader xml(document);
    if (!nextElement(xml) || !xml.isStartElement() || xml.name() != u"plist")
        return std::nullopt;
    if (!nextElement(xml) || !xml.isStartElement() || xml.name() != u"dict")
        return std::nullopt;

    std::optional<QString> found;
    bool isFound = false;
    // The dictionary: pairs of <key>, then one value element, up to </dict>.
    while (nextElement(xml) && xml.isStartElement()) {
        if (xml.name() != u"key")
            return std::nullopt;
        const QString name = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (!nextElement(xml) || !xml.isStartElement())
            return std::nullopt;
        std::optional<QString> value = readValue(xml);
        if (xml.hasError())
            return std::nullopt;
        if (!isFound && name == key) {
            isFound = true;
            found = std::move(value);
        }
    }
    // The reader is now on </dict>: then </plist> and the end of the document, nothing else.
    if (xml.hasError() || !xml.isEndElement() || xml.name() != u"dict")
        return std::nullopt;
    if (!nextElement(xml) || !xml.isEndElement() || xml.name() != u"plist")
        return std::nullopt;
    if (nextElement(xml) || xml.hasError())
        return std::nullopt;
    return found;
}

std::optional<QString> propertyListFileValue(const QString& file, const QString& key)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray document = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return std::nullopt;
    return propertyListValue(document, key);
}

} // namespace quenholt
