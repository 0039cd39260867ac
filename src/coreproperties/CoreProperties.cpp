/*
 * Holds the core properties of a package, some in fields of its own and the rest in a wrapped
 * opc::model::CoreProperties. The setters for the content type, friendly name, KELDAR release,
 * KELDAR version and the two times check the value before they store it, so a refused value throws
 * InvalidCorePropertyValue and leaves the old one in place. The remaining setters hand their value
 * to opcProps_ without a check here. isValid tells whether the three required values have been
 * set.
 */
#include <opc/qxservices/CoreProperties.h>

#include <opc/Text.h>
#include <opc/Time.h>
#include <opc/model/ContentType.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/Version.h>

#include <boost/regex.hpp>

namespace opc {
namespace qxservices {

namespace {

// The matcher sees the whole wide text, so text with an embedded NUL never passes.
bool matchesWhole(const std::u16string& text, const boost::wregex& pattern) {
    // regex_match succeeds only when the pattern covers the text from end to end, so a pattern
    // without anchors, such as the one for the KELDAR version, is just as strict as the anchored
    // ones.
    return boost::regex_match(opc::toWideString(text), pattern);
}

bool isWhitespace(char16_t c) { return opc::hasWhitespace(std::u16string(1, c)); }

}  // namespace

CoreProperties::CoreProperties() = default;

// Goes through the checking setters, so one bad argument throws and no object comes into being.
// The KELDAR version and the times stay unset.
CoreProperties::CoreProperties(const std::u16string& contentType, const std::u16string& contentTypeFriendlyName,
                               const std::u16string& keldarRelease) {
    setContentType(contentType);
    setContentTypeFriendlyName(contentTypeFriendlyName);
    setKELDARRelease(keldarRelease);
}

void CoreProperties::setContentType(const std::u16string& contentType) {
    if (!isValidContentType(contentType))
        throw InvalidCorePropertyValue(
            "Content type must have the format: application/vnd.quillex.<product>.<package-type>");
    contentType_ = contentType;
}

std::u16string CoreProperties::getContentType() const { return contentType_; }

void CoreProperties::setContentTypeFriendlyName(const std::u16string& name) {
    if (!isValidContentTypeFriendlyName(name))
        throw InvalidCorePropertyValue("Content type friendly name must be a non-empty string");
    contentTypeFriendlyName_ = name;
}

std::u16string CoreProperties::getContentTypeFriendlyName() const { return contentTypeFriendlyName_; }

void CoreProperties::setKELDARRelease(const std::u16string& release) {
    if (!isValidKELDARRelease(release))
        throw InvalidCorePropertyValue("KELDAR release must have the format: R<four-digit-year>(a|b)");
    keldarRelease_ = release;
}

std::u16string CoreProperties::getKELDARRelease() const { return keldarRelease_; }

void CoreProperties::setKELDARVersion(const std::u16string& version) {
    if (!isValidKELDARVersion(version))
        throw InvalidCorePropertyValue(
            "KELDAR version must have the format: <digit>.<digit>.<digit>.<6 or more digits>");
    keldarVersion_ = version;
}

// None until a version is set, whereas the three required values read as an empty string while
// unset.
CoreProperties::OptionalString CoreProperties::getKELDARVersion() const { return keldarVersion_; }

void CoreProperties::setCreatedTime(boost::posix_time::ptime time) {
    if (!isValidTime(time)) throw InvalidCorePropertyValue("Created time is not a valid value");
    opcProps_.setCreated(time);
}

CoreProperties::OptionalTime CoreProperties::getCreatedTime() const { return opcProps_.getCreated(); }

void CoreProperties::setLastModifiedTime(boost::posix_time::ptime time) {
    if (!isValidTime(time)) throw InvalidCorePropertyValue("Modified time is not a valid value");
    opcProps_.setModified(time);
}

CoreProperties::OptionalTime CoreProperties::getLastModifiedTime() const { return opcProps_.getModified(); }

void CoreProperties::setCreatedBy(const std::u16string& creator) { opcProps_.setCreator(creator); }
CoreProperties::OptionalString CoreProperties::getCreatedBy() const { return opcProps_.getCreator(); }
void CoreProperties::setTitle(const std::u16string& title) { opcProps_.setTitle(title); }
CoreProperties::OptionalString CoreProperties::getTitle() const { return opcProps_.getTitle(); }
void CoreProperties::setDescription(const std::u16string& description) { opcProps_.setDescription(description); }
CoreProperties::OptionalString CoreProperties::getDescription() const { return opcProps_.getDescription(); }
void CoreProperties::setCategory(const std::u16string& category) { opcProps_.setCategory(category); }
CoreProperties::OptionalString CoreProperties::getCategory() const { return opcProps_.getCategory(); }
void CoreProperties::setLastModifiedBy(const std::u16string& name) { opcProps_.setLastModifiedBy(name); }
CoreProperties::OptionalString CoreProperties::getLastModifiedBy() const { return opcProps_.getLastModifiedBy(); }
void CoreProperties::setVersion(const std::u16string& version) { opcProps_.setVersion(version); }
CoreProperties::OptionalString CoreProperties::getVersion() const { return opcProps_.getVersion(); }
void CoreProperties::setRevision(const std::u16string& revision) { opcProps_.setRevision(revision); }
CoreProperties::OptionalString CoreProperties::getRevision() const { return opcProps_.getRevision(); }
void CoreProperties::setKeywords(const Keywords& keywords) { opcProps_.setKeywords(keywords); }
CoreProperties::Keywords CoreProperties::getKeywords() const { return opcProps_.getKeywords(); }

// Gives the wrapped object itself, so a caller can replace the standard properties in one
// assignment, as the manager does on load. What is written this way does not pass through
// isValidTime.
opc::model::CoreProperties& CoreProperties::opcProps() { return opcProps_; }
const opc::model::CoreProperties& CoreProperties::opcProps() const { return opcProps_; }

// Testing for emptiness is enough, because the setters of these three refuse an empty string and
// check the format on the way in. The KELDAR version and the times are optional and play no part.
bool CoreProperties::isValid() const {
    return !contentType_.empty() && !contentTypeFriendlyName_.empty() && !keldarRelease_.empty();
}

bool CoreProperties::isValidContentType(const std::u16string& contentType) {
    // Exactly two segments must follow the fixed start, as \w and the hyphen do not match a dot:
    // vnd.quillex.keldar.code passes, vnd.quillex.code has one segment too few and
    // vnd.quillex.a.b.c one too many.
    static const boost::wregex subTypePattern(L"^vnd\\.quillex\\.[\\w-]+\\.[\\w-]+$");
    // Text that does not parse, whatever the parser throws, is simply no acceptable type;
    // failures after the parse (memory, the matcher) pass on.
    boost::optional<opc::model::ContentType> parsed;
    try {
        parsed.emplace(contentType);
    } catch (...) {
        return false;
    }
    // Parameters are not examined: a text that parses is judged by its type and sub-type alone.
    return parsed->getType() == u"application" && matchesWhole(parsed->getSubType(), subTypePattern);
}

bool CoreProperties::isValidContentTypeFriendlyName(const std::u16string& name) {
    // The test for emptiness must come first, since front() of an empty string is undefined.
    if (name.empty() || isWhitespace(name.front())) return false;
    // In a name of one character, front and back are the same and already tested. Whitespace
    // inside is let through, so "a b" is valid and "a " is not.
    return name.size() == 1 || !isWhitespace(name.back());
}

bool CoreProperties::isValidKELDARRelease(const std::u16string& release) {
    // R2047b passes; R2047 lacks the letter, and R2047c ends in another one.
    static const boost::wregex pattern(L"^R\\d{4}(a|b)$");
    return matchesWhole(release, pattern);
}

bool CoreProperties::isValidKELDARVersion(const std::u16string& version) {
    // The first three groups take a single digit and the last at least six: 1.2.3.456789 passes,
    // 1.2.3.4567 and 10.2.3.456789 do not.
    static const boost::wregex pattern(L"\\d{1}\\.\\d{1}\\.\\d{1}\\.\\d{6,}");
    return matchesWhole(version, pattern);
}

// Special values are not_a_date_time and the two infinities, none of which names a moment.
bool CoreProperties::isValidTime(boost::posix_time::ptime time) { return !time.is_special(); }

boost::posix_time::ptime CoreProperties::getCurrentTime() { return opc::getCurrentTime(); }

std::u16string CoreProperties::getCurrentKELDARRelease() { return u"R2047b"; }

// The manager hands this text to setKELDARVersion when it creates the extension part, so it has to
// satisfy isValidKELDARVersion or that save throws.
std::u16string CoreProperties::getCurrentKELDARVersion() {
    return opc::toString(std::string(libqxopcqxservices_version), true);
}

}  // namespace qxservices
}  // namespace opc
