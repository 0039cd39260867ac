#pragma once

#include <opc/model/Export.h>

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/optional.hpp>

#include <string>
#include <utility>
#include <vector>

namespace opc {
namespace model {

/// The fifteen standard OPC core properties (Open Packaging Conventions, "docProps/core.xml"). Every
/// property is absent until set.
class OPCMODEL_EXPORT CoreProperties {
public:
    /// (language, value); the language is empty when the keyword has none. One keyword
    /// without language is stored as the plain text of cp:keywords, any other list as
    /// cp:value elements with xml:lang where there is a language.
    using Keyword = std::pair<std::u16string, std::u16string>;
    using Keywords = std::vector<Keyword>;
    using OptionalString = boost::optional<std::u16string>;
    using OptionalTime = boost::optional<boost::posix_time::ptime>;

    const OptionalString& getTitle() const { return title_; }
    void setTitle(const std::u16string& v) { title_ = v; }
    const OptionalString& getSubject() const { return subject_; }
    void setSubject(const std::u16string& v) { subject_ = v; }
    const OptionalString& getCreator() const { return creator_; }
    void setCreator(const std::u16string& v) { creator_ = v; }
    /// Empty when absent.
    const Keywords& getKeywords() const { return keywords_; }
    void setKeywords(const Keywords& v) { keywords_ = v; }
    const OptionalString& getDescription() const { return description_; }
    void setDescription(const std::u16string& v) { description_ = v; }
    const OptionalString& getLastModifiedBy() const { return lastModifiedBy_; }
    void setLastModifiedBy(const std::u16string& v) { lastModifiedBy_ = v; }
    const OptionalString& getRevision() const { return revision_; }
    void setRevision(const std::u16string& v) { revision_ = v; }
    const OptionalTime& getLastPrinted() const { return lastPrinted_; }
    void setLastPrinted(const boost::posix_time::ptime& v) { lastPrinted_ = v; }
    const OptionalTime& getCreated() const { return created_; }
    void setCreated(const boost::posix_time::ptime& v) { created_ = v; }
    const OptionalTime& getModified() const { return modified_; }
    void setModified(const boost::posix_time::ptime& v) { modified_ = v; }
    const OptionalString& getCategory() const { return category_; }
    void setCategory(const std::u16string& v) { category_ = v; }
    const OptionalString& getIdentifier() const { return identifier_; }
    void setIdentifier(const std::u16string& v) { identifier_ = v; }
    const OptionalString& getContentStatus() const { return contentStatus_; }
    void setContentStatus(const std::u16string& v) { contentStatus_ = v; }
    const OptionalString& getLanguage() const { return language_; }
    void setLanguage(const std::u16string& v) { language_ = v; }
    const OptionalString& getVersion() const { return version_; }
    void setVersion(const std::u16string& v) { version_ = v; }

    bool operator==(const CoreProperties& other) const;
    bool operator!=(const CoreProperties& other) const { return !(*this == other); }

private:
    OptionalString title_, subject_, creator_;
    Keywords keywords_;
    OptionalString description_, lastModifiedBy_, revision_;
    OptionalTime lastPrinted_, created_, modified_;
    OptionalString category_, identifier_, contentStatus_, language_, version_;
};

}  // namespace model
}  // namespace opc
