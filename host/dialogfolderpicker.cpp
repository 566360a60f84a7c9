#include "dialogfolderpicker.h"

#include "ui/folderbrowser.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QUrl>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

namespace quenholt::host {

namespace {

const char* const portalTheme = "xdgdesktopportal";
// Long enough for the bus to start the service on the first call.
constexpr int serviceAnswerLimitMs = 5000;

} // namespace

bool preferPortalDialogs()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", portalTheme);
    return qgetenv("QT_QPA_PLATFORMTHEME") == portalTheme;
}

namespace {

// Asks the file-chooser service for its version, as the toolkit's portal theme does.
QDBusMessage fileChooserVersionQuestion()
{
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    ask << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
    return ask;
}

} // namespace

QCoro::Task<bool> fileChooserServiceAnswers()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    const QDBusMessage answer = co_await bus.asyncCall(fileChooserVersionQuestion(), serviceAnswerLimitMs);
    co_return answer.type() == QDBusMessage::ReplyMessage;
}

void DialogFolderPicker::attach(QQmlEngine* engine, QWindow* window, bool portalDialogs)
{
    m_engine = engine;
    m_window = window;
    m_portalDialogs = portalDialogs;
    // The toolkit's portal theme learns at start whether the service is there, and offers the
    // desktop's chooser only then: a service that came later would get the toolkit's own plain dialog.
    m_serviceAtStart.reset();
    m_answerAtStart.reset();
    if (portalDialogs)
        m_serviceAtStart.emplace(fileChooserServiceAnswers());
}

QCoro::Task<bool> DialogFolderPicker::serviceAnsweredAtStart()
{
    if (!m_answerAtStart && m_serviceAtStart) {
        const bool answered = co_await *m_serviceAtStart;
        m_answerAtStart = answered;
        m_serviceAtStart.reset();
    }
    co_return m_answerAtStart.value_or(false);
}

QCoro::Task<std::optional<QString>> DialogFolderPicker::pickFolder(QString startFolder, QString confirmText)
{
    if (!m_engine || !m_window)
        co_return std::nullopt;
    const bool desktopChooser =
        m_portalDialogs && co_await serviceAnsweredAtStart() && m_engine && co_await fileChooserServiceAnswers();
    if (!m_engine || !m_window)
        co_return std::nullopt;

    // The toolkit's dialog in a file of its own, so that packaging finds the dialogs' QML module among
    // the program's imports.
    QQmlComponent component(m_engine.data(), desktopChooser
                                                 ? QUrl(QStringLiteral("qrc:/quenholt/host/FolderPicker.qml"))
                                                 : QUrl(QStringLiteral("qrc:/qt/qml/Quenholt/Ui/FolderChooser.qml")));
    // The dialog starts in the nearest folder that exists.
    const QVariantMap initial{
        {QStringLiteral("currentFolder"), QUrl::fromLocalFile(ui::FolderBrowser::nearestFolder(startFolder))},
        {QStringLiteral("acceptLabel"), confirmText},
        {QStringLiteral("parentWindow"), QVariant::fromValue(m_window.data())}};
    QPointer<QObject> dialog(component.createWithInitialProperties(initial));
    // The dialog goes when the picking ends, unless the window took it along already.
    const auto removeDialog = qScopeGuard([&dialog] { delete dialog.data(); });
    if (!dialog) {
        qWarning().noquote() << "The folder dialog could not be made:" << component.errorString();
        co_return std::nullopt;
    }

    // Inside the window while it is open (and found there by its name), gone when answered.
    dialog->setObjectName(QStringLiteral("folderPicker"));
    dialog->setParent(m_window.data());

    DialogAnswer answer;
    QObject::connect(dialog.data(), SIGNAL(accepted()), &answer, SLOT(accept()));
    QObject::connect(dialog.data(), SIGNAL(rejected()), &answer, SLOT(reject()));
    QObject::connect(dialog.data(), &QObject::destroyed, &answer, &DialogAnswer::reject);
    QMetaObject::invokeMethod(dialog.data(), "open");
    DialogAnswer* waitFor = &answer;
    co_await qCoro(waitFor, &DialogAnswer::answered);

    if (!answer.accepted || !dialog)
        co_return std::nullopt;
    const QUrl picked = dialog->property("selectedFolder").toUrl();
    if (!picked.isLocalFile())
        co_return std::nullopt;
    std::optional<QString> folder = QDir::cleanPath(picked.toLocalFile());
    co_return folder;
}

} // namespace quenholt::host
