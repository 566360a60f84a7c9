/*
 * Parses launcher versions and the release pointer, and weighs them against the running launcher.
 * Reading the pointer checks only that its members are strings; they are parsed as versions when
 * the verdict is made, so a bad one surfaces there. The one-argument updateNeed supplies the
 * build's own version to the other.
 */
#include "self_update/launcherversion.h"

#include "buildconstants.h"
#include "common/failure.h"

#include <QStringList>

#include <stdexcept>

namespace quenholt {

namespace {

// A plain decimal whole number: digits only, nothing around them, small enough for an int.
int wholeNumber(const QString& part)
{
    // Digits are checked by hand because toInt also accepts a sign and surrounding spaces. toInt
    // then reports overflow through the same flag: "2147483648" is all digits but fails.
    bool isNumber = !part.isEmpty();
    for (const QChar c : part)
        isNumber = isNumber && c >= u'0' && c <= u'9';
    const int value = isNumber ? part.toInt(&isNumber, 10) : 0;
    if (!isNumber)
        throw FormatError("Not a whole number: \"" + part.toStdString() + "\"");
    return value;
}

} // namespace

LauncherVersion LauncherVersion::parse(const QString& text)
{
    QList<int> numbers;
    for (const QString& part : text.split(QLatin1Char('.')))
        numbers.append(wholeNumber(part));
    // "1.2" gets as far as this count; "1..2" has three parts but has already failed on the empty
    // one.
    if (numbers.size() != 3)
        throw FormatError("Not a launcher version: " + text.toStdString());
    return LauncherVersion{numbers[0], numbers[1], numbers[2]};
}

int LauncherVersion::compareTo(const LauncherVersion& other) const
{
    // Fields are compared in the order they are declared, so reordering them would change which
    // version is newer. For 1.10.0 against 1.9.9 the minor decides, giving 1.
    const std::strong_ordering order = *this <=> other;
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

QString LauncherVersion::toString() const
{
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

LauncherRelease LauncherRelease::fromJson(const Json& object)
{
    requireObject(object, "the launcher's release pointer");
    LauncherRelease release;
    release.version = toQString(requireString(object, "version"));
    const std::optional<std::string> minimum = optionalString(object, "minimum");
    // Without a minimum, every launcher older than the version is `required` and none is `wanted`.
    release.minimum = minimum ? toQString(*minimum) : release.version;
    return release;
}

std::string toText(UpdateNeed need)
{
    switch (need) {
    case UpdateNeed::none:
        return "UpdateNeed.none";
    case UpdateNeed::wanted:
        return "UpdateNeed.wanted";
    case UpdateNeed::required:
        return "UpdateNeed.required";
    }
    // Reached only by a value outside the enumerators.
    throw std::logic_error("unknown UpdateNeed");
}

UpdateNeed updateNeed(const LauncherRelease& release)
{
    return updateNeed(release, LauncherVersion::parse(QString::fromUtf8(build::runningVersion)));
}

UpdateNeed updateNeed(const LauncherRelease& release, const LauncherVersion& running)
{
    // The minimum decides first, before the version is read: a launcher below the minimum must not be
    // used to play, even when the pointer's version is unreadable.
    if (running.compareTo(LauncherVersion::parse(release.minimum)) < 0)
        return UpdateNeed::required;
    // With minimum 1.8.0 and version 2.0.0, 1.7.5 has already returned `required`, 1.9.0 is
    // `wanted` here, and 2.0.0 falls through to `none`.
    if (running.compareTo(LauncherVersion::parse(release.version)) < 0)
        return UpdateNeed::wanted;
    return UpdateNeed::none;
}

} // namespace quenholt
