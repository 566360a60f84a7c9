#include "dialogfolderpicker.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QUrl>

#include <QCoroSignal>

namespace quenholt::host {

QCoro::Task<std::optional<QString>> DialogFolderPicker::pickFolder(QString startFolder, QString confirmText)
{
    if (!m_engine || !m_window)
        co_return std::nullopt;

    // A file of its own, so that packaging finds the dialogs' QML module among the program's imports.
    QQmlComponent component(m_engine.data(), QUrl(QStringLiteral("qrc:/quenholt/host/FolderPicker.qml")));
    // The dialog starts in the nearest folder that exists.
    QDir start(startFolder);
    while (!start.exists() && !start.isRoot() && start.cdUp()) {
    }
    const QVariantMap initial{{QStringLiteral("currentFolder"), QUrl::fromLocalFile(start.absolutePath())},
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
