/*
 * Defines the conversion exceptions' constructors and destructors out of line; each message passes
 * through CvtExceptionBase to std::runtime_error, which keeps its own copy for what() to return.
 */
#include <qf/i18n/CvtExceptions.h>

namespace qf {
namespace i18n {

CvtExceptionBase::CvtExceptionBase(const std::string& message) : std::runtime_error(message) {}
CvtExceptionBase::~CvtExceptionBase() = default;

CvtInvalidCharacter::CvtInvalidCharacter(const std::string& message) : CvtExceptionBase(message) {}
CvtInvalidCharacter::~CvtInvalidCharacter() = default;

CvtUnknownEncoding::CvtUnknownEncoding(const std::string& message) : CvtExceptionBase(message) {}
CvtUnknownEncoding::~CvtUnknownEncoding() = default;

}  // namespace i18n
}  // namespace qf
