/*
 * Presents the launcher state's values as properties for the screen and announces the ones that
 * moved. The getters read through m_state on every call, so a binding sees the current value even
 * before the next announcement. Each publish() compares the state with the copies kept from the
 * last announcement, stores what differs and then emits the matching signals. The constructors
 * fill those copies from the state, so values already there at construction are not announced. The
 * settings are the exception: their copy is taken at the first read.
 */
#include "controller/screengroups.h"

#include "controller/launcherscreenstate.h"

#include <QUrl>

namespace quenholt {

// ---- The progress line

ProgressState::ProgressState(LauncherScreenState& state)
    : QObject(&state)
    , m_state(state)
    , m_shown(current())
{
}

qint64 ProgressState::shownDone() const
{
    return m_state.shownDone();
}
qint64 ProgressState::total() const
{
    return m_state.total();
}
qint64 ProgressState::done() const
{
    return m_state.done();
}
qint64 ProgressState::fileIndex() const
{
    return m_state.fileIndex();
}
qint64 ProgressState::fileCount() const
{
    return m_state.fileCount();
}
QString ProgressState::rateText() const
{
    return m_state.rateText();
}
bool ProgressState::isCheckingFiles() const
{
    return m_state.isCheckingFiles();
}
bool ProgressState::isFinishing() const
{
    return m_state.isFinishing();
}

// The constructor calls this from its initialiser list, so m_state must stay declared before
// m_shown, and the state's own values must exist before this part is made.
ProgressState::Shown ProgressState::current() const
{
    // Filled by position: the five leading numbers share one type, so a swapped pair would compile
    // and be announced under the wrong signal.
    return Shown{shownDone(), total(), done(), fileIndex(), fileCount(), rateText(), isCheckingFiles(), isFinishing()};
}

// Every copy is replaced before the first signal goes out. A handler that leads back here then
// finds this step's values already recorded and does not announce them twice.
void ProgressState::publish()
{
    const Shown now = current();
    const bool shownDoneMoved = replaceShown(m_shown.shownDone, now.shownDone);
    const bool totalMoved = replaceShown(m_shown.total, now.total);
    const bool doneMoved = replaceShown(m_shown.done, now.done);
    const bool indexMoved = replaceShown(m_shown.fileIndex, now.fileIndex);
    // The comparison must stand left of the ||, because replaceShown() also stores. With index 3
    // to 4 and count 10 to 12, testing indexMoved first would skip the store, leave 10 behind and
    // emit filesChanged() again at the next publish().
    const bool filesMoved = replaceShown(m_shown.fileCount, now.fileCount) || indexMoved;
    const bool rateMoved = replaceShown(m_shown.rateText, now.rateText);
    const bool checkingMoved = replaceShown(m_shown.checkingFiles, now.checkingFiles);
    const bool finishingMoved = replaceShown(m_shown.finishing, now.finishing);
    if (shownDoneMoved)
        emit shownDoneChanged();
    if (totalMoved)
        emit totalChanged();
    if (doneMoved)
        emit doneChanged();
    if (filesMoved)
        emit filesChanged();
    if (rateMoved)
        emit rateTextChanged();
    if (checkingMoved)
        emit checkingFilesChanged();
    if (finishingMoved)
        emit finishingChanged();
}

// ---- The account's data

AccountState::AccountState(LauncherScreenState& state)
    : QObject(&state)
    , m_state(state)
    , m_email(state.email())
    , m_invite(state.invite())
    , m_characters(state.characters())
    , m_friends(state.friends())
    , m_gameData(state.gameData())
{
}

bool AccountState::hasEmail() const
{
    return m_state.email().has_value();
}
QString AccountState::emailText() const
{
    return m_state.email().value_or(QString());
}
bool AccountState::hasInvite() const
{
    return m_state.invite().has_value();
}
QString AccountState::inviteCode() const
{
    return m_state.invite() ? m_state.invite()->code : QString();
}
// 0 stands both for no invite and for an invite with no uses left; hasInvite() tells them apart.
qint64 AccountState::invitesLeft() const
{
    return m_state.invite() ? m_state.invite()->usesLeft : 0;
}
bool AccountState::hasCharacters() const
{
    return m_state.characters().has_value();
}
bool AccountState::hasFriends() const
{
    return m_state.friends().has_value();
}
bool AccountState::hasGameData() const
{
    return m_state.gameData().has_value();
}

// Built anew on each read. The list is empty both when the characters are not known and when there
// are none, so hasCharacters() has to be asked as well.
QVariantList AccountState::characterList() const
{
    const auto& gameData = m_state.gameData();
    QVariantList list;
    // value_or() returns a copy, which the loop keeps alive until it ends.
    for (const AccountCharacter& character : m_state.characters().value_or(std::vector<AccountCharacter>{}))
        list.append(QVariantMap{
            {QStringLiteral("name"), character.name},
            {QStringLiteral("isOnline"), character.isOnline},
            {QStringLiteral("professionId"), character.professionId},
            {QStringLiteral("professionXp"), qint64(character.professionXp)},
            {QStringLiteral("level"),
             gameData ? qint64(gameData->levelFor(character.professionId, character.professionXp)) : qint64(0)}});
    return list;
}

QVariantList AccountState::friendList() const
{
    QVariantList list;
    for (const Friend& person : m_state.friends().value_or(std::vector<Friend>{}))
        list.append(QVariantMap{{QStringLiteral("name"), person.name},
                                {QStringLiteral("isOnline"), person.isOnline},
                                {QStringLiteral("professionId"), person.professionId}});
    return list;
}

// Nested maps and lists of plain variants, so the screen can walk the data without knowing the C++
// types.
QVariantMap AccountState::gameDataMap() const
{
    const auto& gameData = m_state.gameData();
    if (!gameData)
        return {};
    QVariantMap professions;
    for (auto it = gameData->professions.cbegin(); it != gameData->professions.cend(); ++it) {
        QVariantList levels;
        // std::int64_t is long on some platforms, while qint64 is always long long, which QVariant
        // takes directly; hence the copy element by element.
        for (const std::int64_t xp : it.value().xpToReachLevel)
            levels.append(qint64(xp));
        professions.insert(it.key(), QVariantMap{{QStringLiteral("name"), it.value().name},
                                                 {QStringLiteral("baseClass"), it.value().baseClass},
                                                 {QStringLiteral("xpToReachLevel"), levels}});
    }
    return QVariantMap{{QStringLiteral("startingLevel"), qint64(gameData->startingLevel)},
                       {QStringLiteral("professions"), professions}};
}

void AccountState::publish()
{
    const bool emailMoved = replaceShown(m_email, m_state.email());
    const bool inviteMoved = replaceShown(m_invite, m_state.invite());
    const bool gameDataMoved = replaceShown(m_gameData, m_state.gameData());
    // Game data is compared first because its result is needed here. The characters' own
    // comparison stays on the left so that their copy is stored even when the game data moved too.
    const bool charactersMoved = replaceShown(m_characters, m_state.characters()) || gameDataMoved;
    const bool friendsMoved = replaceShown(m_friends, m_state.friends());
    if (emailMoved)
        emit emailChanged();
    if (inviteMoved)
        emit inviteChanged();
    if (gameDataMoved)
        emit gameDataChanged();
    if (charactersMoved)
        emit charactersChanged();
    if (friendsMoved)
        emit friendsChanged();
}

// ---- The world line

WorldState::WorldState(LauncherScreenState& state)
    : QObject(&state)
    , m_state(state)
    , m_shown(state.world())
{
}

bool WorldState::hasWorld() const
{
    return m_state.world().has_value();
}
QString WorldState::worldName() const
{
    return m_state.world() ? m_state.world()->name : QString();
}
qint64 WorldState::worldOnline() const
{
    return m_state.world() ? m_state.world()->online : 0;
}
qint64 WorldState::worldCapacity() const
{
    return m_state.world() ? m_state.world()->capacity : 0;
}

// Gaining or losing the world counts as a change, since an empty optional never equals a filled
// one. The single signal makes all four properties be read again.
void WorldState::publish()
{
    if (replaceShown(m_shown, m_state.world()))
        emit changed();
}

// ---- The devlog

NewsState::NewsState(LauncherScreenState& state)
    : QObject(&state)
    , m_state(state)
    , m_shown(state.news())
{
}

QVariantList NewsState::newsList() const
{
    QVariantList list;
    for (const NewsPost& post : m_state.news())
        list.append(QVariantMap{{QStringLiteral("milestone"), post.milestone},
                                {QStringLiteral("title"), post.title},
                                {QStringLiteral("date"), post.date},
                                {QStringLiteral("picture"), post.picture ? *post.picture : QUrl()},
                                {QStringLiteral("link"), post.link}});
    return list;
}

void NewsState::publish()
{
    if (replaceShown(m_shown, m_state.news()))
        emit changed();
}

// ---- The settings view

SettingsState::SettingsState(LauncherScreenState& state)
    : QObject(&state)
    , m_state(state)
    , m_shownNote(state.hasSettingsNote() ? std::optional(state.settingsNoteText()) : std::nullopt,
                  state.settingsNoteIsProblem())
{
}

// Reads m_state and not this class's getters: with no copy taken yet, those would call back here
// without end.
SettingsState::Settings SettingsState::currentSettings() const
{
    return Settings{m_state.gameFolder(), m_state.defaultGameFolder(), m_state.parallelDownloadsOn()};
}

QString SettingsState::gameFolder() const
{
    // The first read of any of the three settings records all three, which switches on their
    // announcements in publish(). Each getter does this because any of them may be read first.
    if (!m_shownSettings)
        m_shownSettings = currentSettings();
    return m_state.gameFolder();
}

QString SettingsState::defaultGameFolder() const
{
    if (!m_shownSettings)
        m_shownSettings = currentSettings();
    return m_state.defaultGameFolder();
}

bool SettingsState::parallelDownloadsOn() const
{
    if (!m_shownSettings)
        m_shownSettings = currentSettings();
    return m_state.parallelDownloadsOn();
}

bool SettingsState::hasSettingsNote() const
{
    return m_state.hasSettingsNote();
}
QString SettingsState::settingsNoteText() const
{
    return m_state.settingsNoteText();
}
bool SettingsState::settingsNoteIsProblem() const
{
    return m_state.settingsNoteIsProblem();
}

void SettingsState::publish()
{
    // The check on the left guards the dereference and also keeps publish() from loading the
    // settings before a getter has asked for them.
    const bool settingsMoved = m_shownSettings && replaceShown(*m_shownSettings, currentSettings());
    // Text and problem flag are compared as a pair, so the same words turning from a plain note
    // into a problem are announced. A removed note also differs from one with empty text.
    const bool noteMoved =
        replaceShown(m_shownNote, std::pair(hasSettingsNote() ? std::optional(settingsNoteText()) : std::nullopt,
                                            settingsNoteIsProblem()));
    if (settingsMoved)
        emit settingsChanged();
    if (noteMoved)
        emit noteChanged();
}

} // namespace quenholt
