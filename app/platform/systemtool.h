#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace quenholt {

// What a system tool gave when it ended.
struct ToolOutput {
    // The exit status; -1 when the tool was ended by a signal.
    int exitCode = -1;
    // Standard output, decoded as UTF-8.
    QString output;
};

// Runs `program` with `arguments` as a child process (never through a shell), waits for it to end
// without a time limit and gives its exit status and standard output. Standard input is empty and
// standard error is dropped. Nothing when the program could not be started.
QCoro::Task<std::optional<ToolOutput>> runTool(QString program, QStringList arguments);

// A path as a tool argument: a path that starts with "-" would be read as an option, so it gets a
// leading "./" (the same folder for the tool, never an option).
QString toolPathArgument(const QString& path);

} // namespace quenholt
