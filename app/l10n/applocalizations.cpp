/*
 * Hands out the launcher's text catalogue by locale, with English as the one language it accepts.
 */
#include "l10n/applocalizations.h"

#include "l10n/applocalizationsen.h"

#include <stdexcept>

namespace quenholt {

const AppLocalizationsDelegate& AppLocalizations::delegate()
{
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    static const AppLocalizationsDelegate instance;
    return instance;
}

QList<QLocale> AppLocalizations::supportedLocales()
{
    return {QLocale(QLocale::English)};
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale& locale)
{
    // Only the language counts: en_GB and en_US both get this catalogue, while de_DE throws below.
    if (locale.language() == QLocale::English)
        return std::make_unique<AppLocalizationsEn>();
    // Only reachable through a broken delegate: the delegate admits English alone.
    throw std::logic_error(
        QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". This is likely a fault "
                       "in the tool that generates the localizations. Please report it with a sample app that shows "
                       "the problem and the generator configuration that was used.")
            .arg(locale.name())
            .toStdString());
}

} // namespace quenholt
