/*
 * Builds the launcher's English wording: a block of fixed sentences, then lines put together from
 * the values a caller passes in. Counts go through whole, which writes plain digits, while the
 * speed in megabytes goes through oneDecimalGrouped, which rounds to one decimal and sets commas.
 * Some lines reuse another text of the catalogue, but no method changes any state, so they can be
 * called in any order. Apart from the assertion that a speed is finite, arguments go in as they
 * come, without a check of their range.
 */
#include "l10n/applocalizationsen.h"

#include "buildconstants.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

namespace quenholt {

namespace {

// Between the parts of a line that shows several values.
const QString separator = QStringLiteral(" | ");

// A count of 12000 gives "12000" and -3 gives "-3"; commas appear only in the megabyte speed.
QString whole(qint64 number)
{
    // QString::number never groups digits, whatever the default locale is.
    return QString::number(number);
}

// Adds one to a string of decimal digits.
void incrementDigits(std::string& digits)
{
    // Works from the last digit leftwards, carrying while it meets a 9: "199" turns into "190",
    // then "100", then "200".
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    // Reached when no digit could take the carry: "999" has become "000" here and ends as "1000".
    digits.insert(digits.begin(), '1');
}

// The value with exactly one decimal, halves away from zero, and a comma between groups of three
// digits of the whole part. The rounding works on the shortest decimal text that reads back as the
// same double, so a value such as 1.15 (stored as 1.1499999...) rounds up as it reads.
QString oneDecimalGrouped(double value)
{
    // An infinity or NaN would come out of to_chars as letters, which the digit handling below
    // can't treat as a number.
    Q_ASSERT(std::isfinite(value));
    // Ample for fixed notation: the largest double has 309 digits before the point, and the
    // smallest ones need about 325 after it.
    char buffer[512];
    // The sign is left out here and put back at the end, so the steps between see digits and a
    // point only. Without a precision, to_chars gives the shortest text that reads back as the
    // same double.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed);
    Q_ASSERT(error == std::errc());
    // to_chars writes no terminating zero, so the length has to come from its end pointer.
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

    // A whole number has no point in its text: for 12, find gives npos, digits takes all of "12"
    // and the tenth becomes '0', which ends as "12.0".
    const auto point = text.find('.');
    std::string digits(text.substr(0, point));
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    char tenth = fraction.empty() ? '0' : fraction[0];
    // What follows the first decimal is at least half of it exactly when its first digit is 5 or more.
    if (fraction.size() > 1 && fraction[1] >= '5') {
        // A tenth of 9 can't go up by itself, so the carry moves into the whole part: 9.96 becomes
        // "10.0".
        if (tenth == '9') {
            tenth = '0';
            incrementDigits(digits);
        } else {
            ++tenth;
        }
    }

    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits from it to the end make full groups of
        // three: "1234567" gets one at i = 1 and i = 4, giving "1,234,567". The test for i > 0
        // keeps "123" from becoming ",123".
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    // Looks at the rounded digits, not at the value, so that -0.04 shows as "0.0" and not as
    // "-0.0".
    const bool isZero = digits.find_first_not_of('0') == std::string::npos && tenth == '0';
    const std::string sign = std::signbit(value) && !isZero ? "-" : "";
    return QString::fromStdString(sign + grouped + '.' + tenth);
}

} // namespace

AppLocalizationsEn::AppLocalizationsEn()
    : AppLocalizations(QStringLiteral("en"))
{
}

// clang-format off
#define QUENHOLT_FIXED_TEXT(name, text) \
    QString AppLocalizationsEn::name() const { return QStringLiteral(text); }

// Each line up to the #undef becomes a whole const method that returns its text. The text must be
// a string literal, as QStringLiteral builds the string at compile time, and the name must be
// declared in the class. Numbers in the wording, such as 10 characters or 15 minutes, are plain
// words tied to no constant, so a changed limit has to be changed here as well.
QUENHOLT_FIXED_TEXT(gameTitle, "VELDSPIRE")
QUENHOLT_FIXED_TEXT(tagline, "Your job is your class")

QUENHOLT_FIXED_TEXT(failureUnauthorised, "Your login wasn't accepted. Log in again.")
QUENHOLT_FIXED_TEXT(failureCorrupt, "A download kept coming through damaged.")
QUENHOLT_FIXED_TEXT(failureUnsigned, "This update isn't signed by the developer, so it wasn't installed. Try again later.")
QUENHOLT_FIXED_TEXT(failureUnavailable, "The server can't be reached.")
QUENHOLT_FIXED_TEXT(failureDiskFull, "There isn't enough free space in the game folder.")
QUENHOLT_FIXED_TEXT(authInvalidCredentials, "That email and password don't match.")
QUENHOLT_FIXED_TEXT(authInvalidEmail, "That doesn't look like an email address.")
QUENHOLT_FIXED_TEXT(authWeakPassword, "Use a password of at least 10 characters.")
QUENHOLT_FIXED_TEXT(authEmailTaken, "That email already has an account.")
QUENHOLT_FIXED_TEXT(authInvalidInvite, "That invite code isn't valid, or it's been used up.")
QUENHOLT_FIXED_TEXT(authTooManyAttempts, "Too many tries. Wait 15 minutes and try again.")
QUENHOLT_FIXED_TEXT(authSlowDown, "Too many tries from this connection. Wait a while and try again.")
QUENHOLT_FIXED_TEXT(authSessionExpired, "Please log in again.")

QUENHOLT_FIXED_TEXT(noteSettingNotSaved, "The launcher couldn't save that setting. Try again.")
QUENHOLT_FIXED_TEXT(noteFolderCannotOpen, "The game folder can't be opened. Choose another folder.")
QUENHOLT_FIXED_TEXT(noteAlreadyGameFolder, "That's already the game folder.")
QUENHOLT_FIXED_TEXT(noteFolderNotEmpty, "That folder already has files in it. Choose an empty folder or make a new one.")
QUENHOLT_FIXED_TEXT(noteFolderInsideLauncher, "The game can't go in the launcher's own folders. Choose another folder.")
QUENHOLT_FIXED_TEXT(noteFolderNotWritable, "The launcher can't use that folder. Choose a folder on a drive of this computer.")
QUENHOLT_FIXED_TEXT(noteFolderUnsupported, "That folder can't be used. Choose a folder on a drive of this computer.")
QUENHOLT_FIXED_TEXT(useThisFolder, "Use this folder")

QUENHOLT_FIXED_TEXT(yourCharacters, "Your characters")
QUENHOLT_FIXED_TEXT(noCharacters, "No characters yet. You make them in the game.")
QUENHOLT_FIXED_TEXT(online, "Online")
QUENHOLT_FIXED_TEXT(characterToBeMade, "Still to be made")
QUENHOLT_FIXED_TEXT(friends, "Friends")
QUENHOLT_FIXED_TEXT(noFriends, "No friends yet. You add them in the game.")

QUENHOLT_FIXED_TEXT(fromTheDevlog, "From the devlog")
QUENHOLT_FIXED_TEXT(newerPosts, "Newer posts")
QUENHOLT_FIXED_TEXT(olderPosts, "Older posts")

QUENHOLT_FIXED_TEXT(readyToPlay, "Ready to play")
QUENHOLT_FIXED_TEXT(gettingTheGameReady, "Getting the game ready")
QUENHOLT_FIXED_TEXT(checkingForUpdates, "Checking for updates")
QUENHOLT_FIXED_TEXT(play, "Play")
QUENHOLT_FIXED_TEXT(yourInviteCode, "Your invite code:")
QUENHOLT_FIXED_TEXT(copyInviteCode, "Copy invite code")
QUENHOLT_FIXED_TEXT(copied, "Copied")
QUENHOLT_FIXED_TEXT(settings, "Settings")
QUENHOLT_FIXED_TEXT(logOut, "Log out")
QUENHOLT_FIXED_TEXT(finishingUp, "Finishing up")
QUENHOLT_FIXED_TEXT(checkingFiles, "Checking files")
QUENHOLT_FIXED_TEXT(measuringSpeed, "Measuring speed")
QUENHOLT_FIXED_TEXT(waitingForData, "Waiting for data")

QUENHOLT_FIXED_TEXT(updatingTheLauncher, "Updating the launcher")
QUENHOLT_FIXED_TEXT(launcherRestartsItself, "The launcher restarts by itself when it's done.")
QUENHOLT_FIXED_TEXT(updateNeeded, "Update needed")
QUENHOLT_FIXED_TEXT(tooOldCannotUpdateItself, "This launcher is too old to play with, and it can't update itself where it is. Move Quenholt Launcher to your Applications folder, then open it from there.")
QUENHOLT_FIXED_TEXT(tooOldUpdateIt, "This launcher is too old to play with. Update it to carry on.")
QUENHOLT_FIXED_TEXT(updateNow, "Update now")

QUENHOLT_FIXED_TEXT(createAccount, "Create account")
QUENHOLT_FIXED_TEXT(logIn, "Log in")
QUENHOLT_FIXED_TEXT(email, "Email")
QUENHOLT_FIXED_TEXT(password, "Password")
QUENHOLT_FIXED_TEXT(inviteCode, "Invite code")
QUENHOLT_FIXED_TEXT(haveAnAccount, "Have an account?")
QUENHOLT_FIXED_TEXT(newHere, "New here?")
QUENHOLT_FIXED_TEXT(createAnAccount, "Create an account")

QUENHOLT_FIXED_TEXT(cannotConnect, "Can't connect")
QUENHOLT_FIXED_TEXT(tryAgain, "Try again")

QUENHOLT_FIXED_TEXT(gameFolder, "Game folder")
QUENHOLT_FIXED_TEXT(changeFolder, "Change folder")
QUENHOLT_FIXED_TEXT(useTheDefaultFolder, "Use the default folder")
QUENHOLT_FIXED_TEXT(openTheGameFolder, "Open the game folder")
QUENHOLT_FIXED_TEXT(downloadSeveralFiles, "Download several files at once")
QUENHOLT_FIXED_TEXT(downloadSeveralFilesHint, "Faster on most connections. Turn it off if updates keep failing or slow your connection down.")
QUENHOLT_FIXED_TEXT(checkForUpdates, "Check for updates")
QUENHOLT_FIXED_TEXT(notInstalled, "not installed")
QUENHOLT_FIXED_TEXT(back, "Back")

QUENHOLT_FIXED_TEXT(notReadyOnThisSystem, "Not ready on this system yet")
QUENHOLT_FIXED_TEXT(notReadyOnThisSystemNote, "You're logged in, but installing the game doesn't work on this system yet. When it does, download the new launcher. For now you can choose where the game will go in Settings.")

#undef QUENHOLT_FIXED_TEXT
// clang-format on

QString AppLocalizationsEn::launcherVersionLine() const
{
    // The version constant is read as UTF-8. settingsVersions starts with this same line, so a
    // change here shows there too.
    return QStringLiteral("Launcher ") + QString::fromUtf8(build::runningVersion);
}

QString AppLocalizationsEn::loggedInAs(const QString& email) const
{
    // Inside this method the parameter hides the catalogue's own email() text.
    return QStringLiteral("Logged in as ") + email;
}

// The wording fits one and many alike, so no plural form is needed; zero reads "0 left".
QString AppLocalizationsEn::invitesLeft(qint64 usesLeft) const
{
    return whole(usesLeft) + QStringLiteral(" left");
}

QString AppLocalizationsEn::ready(const QString& installedVersion) const
{
    return QStringLiteral("Up to date, version ") + installedVersion;
}

// The unit stands once at the end, so both numbers must be megabytes: 120 and 2048 give
// "Downloading 120 of 2048 MB".
QString AppLocalizationsEn::downloading(qint64 megabytesDone, qint64 megabytesTotal) const
{
    return QStringLiteral("Downloading ") + whole(megabytesDone) + QStringLiteral(" of ") + whole(megabytesTotal) +
           QStringLiteral(" MB");
}

QString AppLocalizationsEn::downloadFiles(qint64 filesDone, qint64 filesTotal) const
{
    // The number appears as passed in, so the caller decides that the first file is 1 and not 0.
    return QStringLiteral("File ") + whole(filesDone) + QStringLiteral(" of ") + whole(filesTotal);
}

QString AppLocalizationsEn::failureDiskSpaceNeeded(qint64 megabytesMissing) const
{
    // Continues failureDiskFull with a second sentence, so that text must stay a complete sentence
    // with its full stop; the space before "Free" parts the two.
    return failureDiskFull() + QStringLiteral(" Free up ") + whole(megabytesMissing) +
           QStringLiteral(" MB more and try again.");
}

// Joins two finished texts, units included, as in "12.3 MB/s | 4 min left".
QString AppLocalizationsEn::downloadRate(const QString& speed, const QString& timeLeft) const
{
    return speed + separator + timeLeft;
}

// describeSpeed passes 1 to 999 here and sends faster rates to downloadSpeed.
QString AppLocalizationsEn::downloadSpeedKilobytes(qint64 kilobytesPerSecond) const
{
    return whole(kilobytesPerSecond) + QStringLiteral(" KB/s");
}

// The value must be finite. 1234.56 gives "1,234.6 MB/s".
QString AppLocalizationsEn::downloadSpeed(double megabytesPerSecond) const
{
    return oneDecimalGrouped(megabytesPerSecond) + QStringLiteral(" MB/s");
}

// Expects the minutes left over after the full hours, not the whole time: 125 minutes are passed
// as 2 and 5 and read "2 h 5 min left".
QString AppLocalizationsEn::timeLeftHours(qint64 hours, qint64 minutes) const
{
    return whole(hours) + QStringLiteral(" h ") + whole(minutes) + QStringLiteral(" min left");
}

// For a time with no minutes left over, so that it doesn't read "2 h 0 min left".
QString AppLocalizationsEn::timeLeftHoursOnly(qint64 hours) const
{
    return whole(hours) + QStringLiteral(" h left");
}

QString AppLocalizationsEn::timeLeftMinutes(qint64 minutes) const
{
    return whole(minutes) + QStringLiteral(" min left");
}

// Less than a second reaches this as 0 from describeTimeLeft and reads "0 s left".
QString AppLocalizationsEn::timeLeftSeconds(qint64 seconds) const
{
    return whole(seconds) + QStringLiteral(" s left");
}

QString AppLocalizationsEn::settingsVersions(const QString& gameVersion) const
{
    // The game part can be any text that reads well after "Game ", for instance a version number
    // or the words of notInstalled().
    return launcherVersionLine() + separator + QStringLiteral("Game ") + gameVersion;
}

QString AppLocalizationsEn::friendsOnline(qint64 friendsOnline) const
{
    return whole(friendsOnline) + QStringLiteral(" online");
}

QString AppLocalizationsEn::characterLine(const QString& baseClass, const QString& profession, qint64 level) const
{
    // The separators are put in whatever the parts hold, so an empty profession would leave two of
    // them side by side.
    return baseClass + separator + profession + separator + QStringLiteral("Level ") + whole(level);
}

QString AppLocalizationsEn::worldStatus(const QString& worldName, qint64 playersOnline, qint64 capacity) const
{
    // With 37 players and room for 200, the part after the name reads "37/200 players online".
    return worldName + separator + whole(playersOnline) + QLatin1Char('/') + whole(capacity) +
           QStringLiteral(" players online");
}

QString AppLocalizationsEn::newsPage(qint64 firstShown, qint64 lastShown, qint64 total) const
{
    // Posts 4 to 6 of 9 read "4-6 of 9"; a page with a single post still shows both ends, as in
    // "9-9 of 9".
    return whole(firstShown) + QLatin1Char('-') + whole(lastShown) + QStringLiteral(" of ") + whole(total);
}

} // namespace quenholt
