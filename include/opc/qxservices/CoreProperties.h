#pragma once

#include <opc/model/CoreProperties.h>
#include <opc/qxservices/Export.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>

#include <string>

namespace opc {
namespace qxservices {

/// The core properties of one package: the product's extended properties (content type,
/// its friendly name, KELDAR release and optional KELDAR version) beside the package's
/// standard OPC core properties.
///
/// A plain value. The extended properties are written only through their validating
/// setters, so each is either empty (the version: unset) or holds a value that passed its
/// check. A refused value throws InvalidCorePropertyValue and leaves the object as it was.
/// The standard properties are unchecked but for the two times, which refuse the special
/// values of ptime. Not synchronised: one thread at a time per object.
class QXSERVICES_EXPORT CoreProperties {
public:
    using OptionalString = opc::model::CoreProperties::OptionalString;
    using OptionalTime = opc::model::CoreProperties::OptionalTime;
    using Keywords = opc::model::CoreProperties::Keywords;

    /// Everything empty, the version unset, no standard property.
    CoreProperties();
    /// Sets content type, friendly name and release in that order; the first refused one
    /// throws its setter's InvalidCorePropertyValue. The version stays unset.
    CoreProperties(const std::u16string& contentType, const std::u16string& contentTypeFriendlyName,
                   const std::u16string& keldarRelease);

    /// Throws InvalidCorePropertyValue unless isValidContentType. Stored as given,
    /// parameters included.
    void setContentType(const std::u16string& contentType);
    std::u16string getContentType() const;
    /// Throws InvalidCorePropertyValue unless isValidContentTypeFriendlyName.
    void setContentTypeFriendlyName(const std::u16string& name);
    std::u16string getContentTypeFriendlyName() const;
    /// Throws InvalidCorePropertyValue unless isValidKELDARRelease.
    void setKELDARRelease(const std::u16string& release);
    std::u16string getKELDARRelease() const;
    /// Throws InvalidCorePropertyValue unless isValidKELDARVersion. Once set, the version
    /// is unset again only by assigning a whole value whose version is unset.
    void setKELDARVersion(const std::u16string& version);
    OptionalString getKELDARVersion() const;

    /// Throw InvalidCorePropertyValue for not-a-date-time and the two infinities.
    void setCreatedTime(boost::posix_time::ptime time);
    OptionalTime getCreatedTime() const;
    void setLastModifiedTime(boost::posix_time::ptime time);
    OptionalTime getLastModifiedTime() const;

    void setCreatedBy(const std::u16string& creator);
    OptionalString getCreatedBy() const;
    void setTitle(const std::u16string& title);
    OptionalString getTitle() const;
    void setDescription(const std::u16string& description);
    OptionalString getDescription() const;
    void setCategory(const std::u16string& category);
    OptionalString getCategory() const;
    void setLastModifiedBy(const std::u16string& name);
    OptionalString getLastModifiedBy() const;
    /// The standard version property of the package, unrelated to the KELDAR version.
    void setVersion(const std::u16string& version);
    OptionalString getVersion() const;
    void setRevision(const std::u16string& revision);
    OptionalString getRevision() const;
    /// (language, value) pairs.
    void setKeywords(const Keywords& keywords);
    Keywords getKeywords() const;

    /// The standard properties as a whole, also those without an accessor here. Nothing
    /// stored through this reference is checked.
    opc::model::CoreProperties& opcProps();
    const opc::model::CoreProperties& opcProps() const;

    /// True when content type, friendly name and release are all non-empty.
    bool isValid() const;

    /// "application/vnd.quillex.<product>.<package-type>", parameters allowed.
    static bool isValidContentType(const std::u16string& contentType);
    /// Non-empty, neither beginning nor ending with whitespace.
    static bool isValidContentTypeFriendlyName(const std::u16string& name);
    /// "R<four digits>a" or "R<four digits>b".
    static bool isValidKELDARRelease(const std::u16string& release);
    /// "<digit>.<digit>.<digit>.<six or more digits>".
    static bool isValidKELDARVersion(const std::u16string& version);
    /// False for not-a-date-time and the two infinities.
    static bool isValidTime(boost::posix_time::ptime time);

    static boost::posix_time::ptime getCurrentTime();
    /// The release of this build, "R2047b".
    static std::u16string getCurrentKELDARRelease();
    /// The library's own version string.
    static std::u16string getCurrentKELDARVersion();

private:
    std::u16string contentType_;
    std::u16string contentTypeFriendlyName_;
    std::u16string keldarRelease_;
    OptionalString keldarVersion_;
    opc::model::CoreProperties opcProps_;
};

}  // namespace qxservices
}  // namespace opc
