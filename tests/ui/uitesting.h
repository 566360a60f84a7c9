#pragma once

// Shows a piece of QML, made of the screen kit's elements, in a real window.

#include "ui/uisetup.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QPointF>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <memory>

namespace quenholt::test {

class Stage {
    static constexpr int loading = 2; // Image.Loading

public:
    Stage()
    {
        ui::prepareEngine(engine);
        QObject::connect(&engine, &QQmlEngine::warnings, &engine, [this](const QList<QQmlError>& list) {
            for (const QQmlError& error : list)
                warnings.append(error.toString());
        });
    }

    // Shows `content` (QML items) in a window of `size`. The window counts runs of its `run()` function,
    // which the content can give elements as their action.
    QQuickWindow* show(const QByteArray& content, QSize size = QSize(460, 420), const QByteArray& imports = {})
    {
        const QByteArray qml = "import QtQuick\nimport QtQuick.Window\nimport QtQuick.Layouts\nimport Quenholt.Ui\n" +
                               imports + "\nWindow {\n  width: " + QByteArray::number(size.width()) +
                               "; height: " + QByteArray::number(size.height()) +
                               "\n  visible: true\n  color: Theme.page\n  property int runs: 0\n"
                               "  function run() { runs++ }\n" +
                               content + "\n}\n";
        QQmlComponent component(&engine);
        component.setData(qml, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window) {
            qWarning().noquote() << component.errorString();
            return nullptr;
        }
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window.get();
    }

    template <typename T = QQuickItem> T* find(const QString& name) const
    {
        if (!window)
            return nullptr;
        if (T* found = window->findChild<T*>(name))
            return found;
        return window->contentItem()->findChild<T*>(name);
    }

    // Every visible item called `name` among the items inside `scope`, in the order they are laid out.
    static QList<QQuickItem*> visibleItems(QQuickItem* scope, const QString& name)
    {
        QList<QQuickItem*> result;
        for (QQuickItem* child : scope->childItems()) {
            if (!child->isVisible())
                continue;
            if (child->objectName() == name)
                result.append(child);
            result.append(visibleItems(child, name));
        }
        return result;
    }

    void click(QQuickItem* item) const
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Waits until the window shows what a picture of it needs: no picture still loading, then a frame
    // drawn after that. (A moving bar is drawn wherever it has got to.)
    bool settle() const
    {
        if (!window || !QTest::qWaitFor([this] { return !loadingPicture(window->contentItem()); }, 10'000))
            return false;
        QSignalSpy drawn(window.get(), &QQuickWindow::frameSwapped);
        window->update();
        return drawn.wait(10'000);
    }

    // Whether an image inside `scope` (or `scope` itself) is still loading its picture.
    static bool loadingPicture(QQuickItem* scope)
    {
        for (const QMetaObject* type = scope->metaObject(); type; type = type->superClass()) {
            // Image and AnimatedImage, and what else draws a picture from a source
            if (qstrcmp(type->className(), "QQuickImageBase") == 0 && scope->property("status").toInt() == loading)
                return true;
        }
        for (QQuickItem* child : scope->childItems()) {
            if (loadingPicture(child))
                return true;
        }
        return false;
    }

    int runs() const { return window ? window->property("runs").toInt() : -1; }

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QStringList warnings;
};

} // namespace quenholt::test
