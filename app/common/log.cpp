/*
 * Writes exceptions to a log category with their readable type name: logCaught for one in hand,
 * logEscaped for one held only as a pointer.
 */
#include "common/log.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace quenholt {

Q_LOGGING_CATEGORY(commonLog, "quenholt.common", QtWarningMsg)

namespace {

// Gives the dynamic type, even through the base reference. The demangled text is allocated with
// malloc, hence std::free; if demangling fails, the mangled name serves.
QString typeName(const std::exception& caught)
{
    const char* mangled = typeid(caught).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                               &std::free);
    return QString::fromUtf8(status == 0 && readable ? readable.get() : mangled);
}

} // namespace

void logCaught(LogCategory category, const char* doing, const std::exception& caught)
{
    qCWarning(category).noquote() << "failed:" << doing << "-" << typeName(caught) << QString::fromUtf8(caught.what());
}

void logEscaped(LogCategory category, const char* task, const std::exception_ptr& escaped)
{
    QString kind = QStringLiteral("unknown exception");
    QString text;
    try {
        // Rethrowing gives access to the type and text; `escaped` must not be null.
        std::rethrow_exception(escaped);
    } catch (const std::exception& caught) {
        kind = typeName(caught);
        text = QString::fromUtf8(caught.what());
    } catch (...) {
    }
    // Logged before the assertion, which ends a debug build.
    qCCritical(category).noquote() << "defect: an exception ended" << task << "-" << kind << text;
    Q_ASSERT_X(false, task, "an exception reached a task nobody awaits");
}

} // namespace quenholt
