#pragma once

#include <QFuture>
#include <QList>
#include <QLocale>

#include <memory>

namespace quenholt {

class AppLocalizations;

// The loader of the launcher's message catalogue that the window registers beside Qt's own texts
// for its built-in controls. The launcher speaks English only.
class AppLocalizationsDelegate {
public:
    // True exactly when the locale's language is English, whatever its territory and script.
    bool isSupported(const QLocale& locale) const;

    // The catalogue for a supported locale, as a result that is already there when this returns.
    // An unsupported locale is a programming error (see lookupAppLocalizations).
    QFuture<std::shared_ptr<const AppLocalizations>> load(const QLocale& locale) const;

    // The catalogue never changes while the launcher runs.
    bool shouldReload(const AppLocalizationsDelegate& old) const;
};

} // namespace quenholt
