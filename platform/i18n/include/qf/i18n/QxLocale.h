#pragma once

#include <qf/i18n/Export.h>

#include <boost/variant.hpp>

#include <mutex>
#include <string>

namespace qf {
namespace i18n {

/// Kinds of locale option data other than text.
class QXI18N_EXPORT QxLcOptDataCtx {
public:
    enum LcPaperSizeType { PaperSizeA4 = 0, PaperSizeLetter = 1 };
    enum LcUnitType { UnitMetric = 0, UnitImperial = 1 };
};

/// The process-wide locale: the user's default encoding and the terminal's encoding.
///
/// The default encoding is decided from the environment as setlocale does (LC_ALL, then
/// LC_CTYPE, then LANG, read at each query): the codeset of the locale name ("ISO-8859-1"
/// for "de_DE.ISO-8859-1@euro"); the plain C/POSIX locale counts as UTF-8 so that text never
/// loses characters on a default machine, and so does a locale that setlocale would refuse
/// (a codeset the system does not know). A program may set it explicitly. Thread-safe.
class QXI18N_EXPORT QxLocale {
public:
    enum Option { OptionTerminalEncoding = 1, OptionPaperSize = 2, OptionUnits = 3 };
    using OptionValue = boost::variant<std::string, QxLcOptDataCtx::LcPaperSizeType, QxLcOptDataCtx::LcUnitType>;

    static QxLocale& global();

    /// The name of the user's default encoding, e.g. "UTF-8" or "ISO-8859-1".
    std::string getDefaultEncoding() const;
    /// Whether getDefaultEncoding() would give exactly this name; cheaper, as it copies no
    /// name, for a caller that keeps what it made for the encoding it saw last.
    bool hasDefaultEncoding(const std::string& encoding) const;
    /// Sets the user's default encoding; an empty name goes back to the environment's.
    void setDefaultEncoding(const std::string& encoding);

    /// Option 1: the terminal's encoding (text). Option 2: the paper size. Option 3: the
    /// unit system. Any other number throws std::out_of_range.
    OptionValue getOption(int option) const;

    QxLocale(const QxLocale&) = delete;
    QxLocale& operator=(const QxLocale&) = delete;

private:
    QxLocale();
    mutable std::mutex mutex_;
    std::string explicitEncoding_;
};

}  // namespace i18n
}  // namespace qf
