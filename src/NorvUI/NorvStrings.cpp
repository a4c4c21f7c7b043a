/*
 * Serves the fixed texts by their position in one key table and composes the countdown text from
 * them. The countdown rounds the remaining time to whole seconds, then either fills the number
 * into a looked-up text or appends an ICU phrase to the retry text.
 */
#include "NorvUI/NorvStrings.h"

#include <QCoreApplication>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>

namespace tessora {

namespace {

// The keys, so that the translation tools find them.
constexpr std::array keys{
    QT_TRANSLATE_NOOP("NorvUI", "Retry"),   QT_TRANSLATE_NOOP("NorvUI", "Error"),
    QT_TRANSLATE_NOOP("NorvUI", "Cancel"),  QT_TRANSLATE_NOOP("NorvUI", "Close"),
    QT_TRANSLATE_NOOP("NorvUI", "OK"),      QT_TRANSLATE_NOOP("NorvUI", "Quit"),
    QT_TRANSLATE_NOOP("NorvUI", "Save"),    QT_TRANSLATE_NOOP("NorvUI", "Help"),
    QT_TRANSLATE_NOOP("NorvUI", "Settings"), QT_TRANSLATE_NOOP("NorvUI", "Next"),
    QT_TRANSLATE_NOOP("NorvUI", "Info"),
    QT_TRANSLATE_NOOP("NorvUI", "Try again in %lld s"),
};

struct Unit {
    qint64 seconds;
    URelativeDateTimeUnit unit;
};

// Largest first; a month counts 30 days and a year 365.
constexpr std::array units{
    Unit{365 * 86400, UDAT_REL_UNIT_YEAR}, Unit{30 * 86400, UDAT_REL_UNIT_MONTH},
    Unit{7 * 86400, UDAT_REL_UNIT_WEEK},   Unit{86400, UDAT_REL_UNIT_DAY},
    Unit{3600, UDAT_REL_UNIT_HOUR},        Unit{60, UDAT_REL_UNIT_MINUTE},
};

// "in 2 minutes": CLDR's English, whatever the process's locale, as the kit has no translation.
QString relativePhrase(qint64 seconds) {
    // Starts from the minute, the smallest unit, which also stands when no unit is reached. The
    // only caller passes at least 120 seconds, so the count is never 0.
    const Unit* chosen = &units.back();
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds) {
            chosen = &unit;
            break;
        }
    }
    // One status runs through both ICU calls: after a failed constructor the formatting does
    // nothing, so a single check at the end is enough.
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icu::Locale("en"), nullptr, UDAT_STYLE_LONG,
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    icu::UnicodeString phrase;
    // The integer division rounds down: 7199 seconds reach the hour but not a second one, and give
    // "in 1 hour".
    formatter.formatNumeric(double(seconds / chosen->seconds), chosen->unit, phrase, status);
    if (U_FAILURE(status)) {
        // ICU without English data: still a readable text
        return QStringLiteral("in %1 s").arg(seconds);
    }
    // Both sides hold UTF-16. The length is passed because the ICU buffer need not be
    // null-terminated.
    return QString(reinterpret_cast<const QChar*>(phrase.getBuffer()), phrase.length());
}

}  // namespace

QString NorvStrings::lookup(const char* key) { return QCoreApplication::translate(context, key); }

// The index is the position in `keys`, so a key inserted in the middle would shift the texts after
// it; the accessors below depend on the same order.
QString NorvStrings::retry() { return lookup(keys[0]); }
QString NorvStrings::error() { return lookup(keys[1]); }
QString NorvStrings::cancel() { return lookup(keys[2]); }
QString NorvStrings::close() { return lookup(keys[3]); }
QString NorvStrings::ok() { return lookup(keys[4]); }
QString NorvStrings::quit() { return lookup(keys[5]); }
QString NorvStrings::save() { return lookup(keys[6]); }
QString NorvStrings::help() { return lookup(keys[7]); }
QString NorvStrings::settings() { return lookup(keys[8]); }
QString NorvStrings::next() { return lookup(keys[9]); }
QString NorvStrings::info() { return lookup(keys[10]); }

QString NorvStrings::retryIn(qint64 seconds) {
    QString text = lookup(keys[11]);
    // The number goes in after the lookup, so a translation may place it anywhere in the sentence.
    return text.replace(QLatin1String("%lld"), QString::number(seconds));
}

QString NorvStrings::retryCountdown(const QDateTime& retryAt, const QDateTime& now) {
    const double remaining = double(now.msecsTo(retryAt)) / 1000.0;
    // With 0.2 s left this gives 1, and a time already passed gives 0. With 119.2 s left it gives
    // 120, which already takes the relative form.
    const qint64 seconds = std::max<qint64>(0, qint64(std::ceil(remaining)));
    if (seconds < 120) return retryIn(seconds);
    return retry() + QStringLiteral(": ") + relativePhrase(seconds);
}

}  // namespace tessora
