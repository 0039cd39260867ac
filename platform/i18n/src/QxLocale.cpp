#include <qf/i18n/QxLocale.h>

#include "Converter.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

namespace qf {
namespace i18n {

namespace {

/// The locale name that setlocale(category, "") would take from the environment: LC_ALL,
/// then the category's own variable, then LANG, an empty value counting as unset. Found in
/// one pass over the environment, as getenv would find each (its first entry of the name):
/// paths ask for the user's encoding several times a file.
const char* environmentLocaleValue(const char* category) {
    const char* const names[] = {"LC_ALL", category, "LANG"};
    const char* values[] = {nullptr, nullptr, nullptr};
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const char* const variable = *entry;
        if (variable[0] != 'L') continue;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::size_t length = std::strlen(names[i]);
            if (values[i] == nullptr && std::strncmp(variable, names[i], length) == 0 && variable[length] == '=')
                values[i] = variable + length + 1;
        }
    }
    for (const char* value : values) {
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

std::string environmentLocale(const char* category) { return environmentLocaleValue(category); }

bool isPlainLocale(const std::string& locale) {
    return locale.empty() || locale == "C" || locale == "POSIX";
}

/// The character encoding of a locale name "language_TERRITORY.codeset@modifier".
std::string codesetOf(const std::string& locale) {
    // The plain locale counts as UTF-8, so that text never loses characters on a default
    // machine.
    if (isPlainLocale(locale)) return "UTF-8";
    const std::string name = locale.substr(0, locale.find('@'));
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos && dot + 1 < name.size()) {
        // setlocale refuses a codeset that the system does not know and keeps the plain
        // locale; taking it anyway would make every conversion in the user's encoding fail.
        const std::string codeset = name.substr(dot + 1);
        return detail::isKnownEncoding(codeset) ? codeset : "UTF-8";
    }

    // Without a codeset the locale's own data names it; setlocale falls back on the plain
    // locale when the system does not have that locale.
    const locale_t handle = newlocale(LC_CTYPE_MASK, locale.c_str(), static_cast<locale_t>(0));
    if (handle == static_cast<locale_t>(0)) return "UTF-8";
    const char* codeset = nl_langinfo_l(CODESET, handle);
    std::string result = codeset != nullptr && *codeset != '\0' ? codeset : "UTF-8";
    freelocale(handle);
    return result;
}

/// The territory of a locale name, "US" for "en_US.UTF-8".
std::string territoryOf(const std::string& locale) {
    const std::size_t underscore = locale.find('_');
    if (underscore == std::string::npos) return std::string();
    const std::size_t end = locale.find_first_of(".@", underscore + 1);
    return locale.substr(underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
}

bool isOneOf(const std::string& value, std::initializer_list<const char*> values) {
    for (const char* candidate : values) {
        if (value == candidate) return true;
    }
    return false;
}

QxLcOptDataCtx::LcPaperSizeType paperSizeOf(const std::string& locale) {
    return isOneOf(territoryOf(locale), {"US", "CA", "MX", "PH", "PR", "CL", "CO", "VE"})
               ? QxLcOptDataCtx::PaperSizeLetter
               : QxLcOptDataCtx::PaperSizeA4;
}

QxLcOptDataCtx::LcUnitType unitsOf(const std::string& locale) {
    return isOneOf(territoryOf(locale), {"US", "LR", "MM"}) ? QxLcOptDataCtx::UnitImperial
                                                             : QxLcOptDataCtx::UnitMetric;
}

/// The encoding of the environment's LC_CTYPE locale, worked out again only when the
/// locale name changes: converters for the user's encoding ask for it each time.
struct EnvironmentEncodingCache {
    std::mutex mutex;
    bool valid = false;
    std::string locale;
    std::string encoding;
};

EnvironmentEncodingCache& environmentEncodingCache() {
    static EnvironmentEncodingCache cache;
    return cache;
}

std::string environmentEncoding() {
    EnvironmentEncodingCache& cache = environmentEncodingCache();
    const std::string locale = environmentLocale("LC_CTYPE");
    {
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.valid && cache.locale == locale) return cache.encoding;
    }
    std::string encoding = codesetOf(locale);
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.valid = true;
    cache.locale = locale;
    cache.encoding = encoding;
    return encoding;
}

bool environmentEncodingIs(const std::string& encoding) {
    EnvironmentEncodingCache& cache = environmentEncodingCache();
    {
        const char* const locale = environmentLocaleValue("LC_CTYPE");
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.valid && cache.locale == locale) return cache.encoding == encoding;
    }
    return environmentEncoding() == encoding;
}

}  // namespace

QxLocale::QxLocale() = default;

QxLocale& QxLocale::global() {
    static QxLocale instance;
    return instance;
}

std::string QxLocale::getDefaultEncoding() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!explicitEncoding_.empty()) return explicitEncoding_;
    }
    return environmentEncoding();
}

bool QxLocale::hasDefaultEncoding(const std::string& encoding) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!explicitEncoding_.empty()) return explicitEncoding_ == encoding;
    }
    return environmentEncodingIs(encoding);
}

void QxLocale::setDefaultEncoding(const std::string& encoding) {
    std::lock_guard<std::mutex> lock(mutex_);
    explicitEncoding_ = encoding;
}

QxLocale::OptionValue QxLocale::getOption(int option) const {
    switch (option) {
        case OptionTerminalEncoding:
            return environmentEncoding();
        case OptionPaperSize:
            return paperSizeOf(environmentLocale("LC_PAPER"));
        case OptionUnits:
            return unitsOf(environmentLocale("LC_MEASUREMENT"));
        default:
            throw std::out_of_range("Unknown locale option " + std::to_string(option));
    }
}

}  // namespace i18n
}  // namespace qf
