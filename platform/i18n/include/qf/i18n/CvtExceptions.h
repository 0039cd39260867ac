#pragma once

#include <qf/i18n/Export.h>

#include <stdexcept>
#include <string>

namespace qf {
namespace i18n {

/// The base of the converters' exceptions.
class QXI18N_EXPORT CvtExceptionBase : public std::runtime_error {
public:
    explicit CvtExceptionBase(const std::string& message);
    ~CvtExceptionBase() override;
};

/// A character the target encoding cannot hold, or input bytes that are not valid in the
/// source encoding (strict conversion only).
class QXI18N_EXPORT CvtInvalidCharacter : public CvtExceptionBase {
public:
    explicit CvtInvalidCharacter(const std::string& message);
    ~CvtInvalidCharacter() override;
};

/// An encoding name that the system does not know.
class QXI18N_EXPORT CvtUnknownEncoding : public CvtExceptionBase {
public:
    explicit CvtUnknownEncoding(const std::string& message);
    ~CvtUnknownEncoding() override;
};

}  // namespace i18n
}  // namespace qf
