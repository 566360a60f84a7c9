#include "platform/systemtool.h"

#include <QObject>
#include <QProcess>

#include <QCoroSignal>

namespace quenholt {

namespace {

// Signals once that a child process is over: it has finished, or it could not be started. QCoro's own
// process waits listen for `started` or `finished` only, and a program that cannot be started emits
// neither, so waiting on them without a time limit would never end.
class ProcessEnd : public QObject {
    Q_OBJECT
public:
    explicit ProcessEnd(QProcess* process)
    {
        connect(process, &QProcess::finished, this, &ProcessEnd::end);
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // Every other error is followed by finished().
            if (error == QProcess::FailedToStart)
                end();
        });
    }

    bool hasEnded() const { return m_ended; }

signals:
    void ended();

private:
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        emit ended();
    }

    bool m_ended = false;
};

} // namespace

QCoro::Task<std::optional<ToolOutput>> runTool(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    ProcessEnd end(&process);
    process.start(QIODevice::ReadOnly);
    // Some failures to start are reported from within start() itself.
    if (!end.hasEnded())
        co_await qCoro(&end, &ProcessEnd::ended);

    if (process.error() == QProcess::FailedToStart)
        co_return std::nullopt;
    ToolOutput result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    co_return result;
}

QString toolPathArgument(const QString& path)
{
    return path.startsWith(QLatin1Char('-')) ? QLatin1String("./") + path : path;
}

} // namespace quenholt

#include "systemtool.moc"
