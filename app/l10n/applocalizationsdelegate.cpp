#include "l10n/applocalizationsdelegate.h"

#include "l10n/applocalizations.h"

namespace quenholt {

bool AppLocalizationsDelegate::isSupported(const QLocale& locale) const
{
    return locale.language() == QLocale::English;
}

QFuture<std::shared_ptr<const AppLocalizations>> AppLocalizationsDelegate::load(const QLocale& locale) const
{
    // Making the catalogue needs no waiting: the result is complete before it is handed out.
    return QtFuture::makeReadyFuture(std::shared_ptr<const AppLocalizations>(lookupAppLocalizations(locale)));
}

bool AppLocalizationsDelegate::shouldReload(const AppLocalizationsDelegate&) const
{
    return false;
}

} // namespace quenholt
