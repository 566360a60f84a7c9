#include "rendererchoice.h"

#include "hostlog.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace quenholt::host {
namespace {

// The device nodes through which OpenGL reaches a graphics card on Linux: the kernel's render and
// card nodes, and the proprietary driver's own.
bool hasGraphicsDevice()
{
    const QStringList nodes =
        QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*"), QStringLiteral("card*")}, QDir::System);
    return !nodes.isEmpty() || QFileInfo::exists(QStringLiteral("/dev/nvidia0"));
}

} // namespace

void avoidSoftwareOpenGL()
{
#ifdef Q_OS_LINUX
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND") ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL || hasGraphicsDevice())
        return;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qCInfo(hostLog) << "no graphics device: drawing with the software renderer";
#endif
}

} // namespace quenholt::host
