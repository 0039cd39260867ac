#pragma once

#include <qf/i18n/QxLocale.h>

#include <string>

namespace qxtest {

/// Sets the user's default encoding for one scope, so a test does not depend on the locale
/// it runs in; afterwards the encoding goes back to the one the environment gives.
/// A test executable using it links qxi18n (or a library built over it).
class ScopedDefaultEncoding {
public:
    explicit ScopedDefaultEncoding(const std::string& encoding) {
        qf::i18n::QxLocale::global().setDefaultEncoding(encoding);
    }
    ~ScopedDefaultEncoding() { qf::i18n::QxLocale::global().setDefaultEncoding(std::string()); }
    ScopedDefaultEncoding(const ScopedDefaultEncoding&) = delete;
    ScopedDefaultEncoding& operator=(const ScopedDefaultEncoding&) = delete;
};

}  // namespace qxtest
