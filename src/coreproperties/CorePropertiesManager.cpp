/*
 * Loads and saves the core properties of a package, which lie in three places: the core properties
 * part, the extension part and the package's standard properties. doLoad gathers them into
 * properties_ and doSave writes them back in the same order. Reading goes through the load of
 * DataManager, while setCoreProperties replaces the value and marks it dirty for the next save.
 * The two own parts are found by relationship type, not by name, so a part under another name is
 * used as it stands.
 */
#include <opc/qxservices/CorePropertiesManager.h>

#include <opc/Exception.h>
#include <opc/model/PackageHelper.h>
#include <opc/model/PartInfo.h>
#include <opc/model/PartName.h>
#include <opc/qxservices/CorePropertiesExtensionSerializer.h>
#include <opc/qxservices/CorePropertiesSerializer.h>
#include <opc/qxservices/Exceptions.h>

#include "common/SchemaBase.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/optional.hpp>

#include <vector>

namespace opc {
namespace qxservices {

namespace {

using opc::model::Package;
using opc::model::Part;

// The part that the first package relationship of this type targets; none when there is no
// such relationship. Later relationships of the type are ignored.
boost::optional<Part> findPart(Package& package, const std::u16string& relationshipType) {
    const std::vector<opc::model::Relationship> relationships = package.getRelationshipsByType(relationshipType);
    if (relationships.empty()) return boost::none;
    // A relationship whose target does not exist makes getPart throw PartNotFound; an empty result
    // thus means that there is no relationship, not that the part is gone.
    return package.getPart(opc::model::PartName(relationships.front().getTargetURI()));
}

Part createPart(Package& package, const std::u16string& relationshipType, const opc::model::URI& uri,
                const opc::model::ContentType& contentType) {
    // The part and its relationship belong together: findPart goes by the relationship, so a part
    // without one would not be found by the next load or save.
    Part part = package.createPart(opc::model::PartName(uri), contentType,
                                   opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
    package.createInternalRelationship(relationshipType, part.getName().getURI(), std::u16string());
    return part;
}

// Some readers of the standard part (Apache POI among them) take more than three digits of a
// second for milliseconds and so move such a time by minutes; the filled-in created time is
// therefore kept to whole seconds.
boost::posix_time::ptime toWholeSeconds(const boost::posix_time::ptime& time) {
    // total_seconds drops the fraction, so 08:09:10.75 becomes 08:09:10; it cuts and does not
    // round.
    return boost::posix_time::ptime(time.date(), boost::posix_time::seconds(time.time_of_day().total_seconds()));
}

}  // namespace

CorePropertiesManager::CorePropertiesManager(opc::model::Package& package)
    : CorePropertiesManager(package, std::u16string()) {}

// An empty relationshipId stands for no custom id, which doSave tests for.
CorePropertiesManager::CorePropertiesManager(opc::model::Package& package, const std::u16string& relationshipId)
    : opc::model::DataManager(package, false),
      serializer_(std::make_unique<CorePropertiesSerializer>()),
      extensionSerializer_(std::make_unique<CorePropertiesExtensionSerializer>()),
      customRelationshipId_(relationshipId) {}

CorePropertiesManager::~CorePropertiesManager() = default;

CoreProperties CorePropertiesManager::getCoreProperties() const {
    DataManager::load();
    return properties_;
}

void CorePropertiesManager::load() const { DataManager::load(); }

// Does not load first. If nothing has been loaded yet, the next getCoreProperties runs doLoad over
// this value, and what the package holds wins. Call load beforehand to keep the value whole.
void CorePropertiesManager::setCoreProperties(const CoreProperties& value) {
    properties_ = value;
    markAsDirty();
}

std::u16string CorePropertiesManager::getRelationshipType() {
    return QXSERVICES_SCHEMA_BASE_URI u"/package/2012/relationships/coreProperties";
}

std::u16string CorePropertiesManager::getExtensionRelationshipType() {
    return QXSERVICES_SCHEMA_BASE_URI u"/package/2014/relationships/corePropertiesExtension";
}

opc::model::URI CorePropertiesManager::getPartURI() { return opc::model::URI(u"/metadata/qxcoreProperties.xml"); }

opc::model::ContentType CorePropertiesManager::getPartContentType() {
    return opc::model::ContentType(u"application/vnd.quillex.package.coreProperties+xml");
}

opc::model::URI CorePropertiesManager::getExtensionPartURI() {
    return opc::model::URI(u"/metadata/qxcorePropertiesExtension.xml");
}

opc::model::ContentType CorePropertiesManager::getExtensionPartContentType() {
    return opc::model::ContentType(u"application/vnd.quillex.package.corePropertiesExtension+xml");
}

void CorePropertiesManager::doLoad() {
    Package& package = getPackage();
    try {
        if (const boost::optional<Part> part = findPart(package, getRelationshipType()))
            serializer_->load(part->getInputStream(), properties_);
        if (const boost::optional<Part> part = findPart(package, getExtensionRelationshipType()))
            extensionSerializer_->load(part->getInputStream(), properties_);
        // Replaces the standard properties as a whole: a title set before the first load is lost
        // even when the package has none.
        properties_.opcProps() = opc::model::PackageHelper::getCoreProperties(package);
    } catch (const opc::Exception& e) {
        // Gives failures of all three steps one type and keeps the message of the cause.
        // Exceptions not derived from opc::Exception pass through.
        throw InvalidCoreProperties(e.what());
    }
}

void CorePropertiesManager::doSave() {
    // Comes before the package is touched, so an incomplete value creates neither a part nor a
    // relationship.
    if (!properties_.isValid()) throw InvalidCoreProperties("Not all required core properties are set");
    Package& package = getPackage();

    boost::optional<Part> part = findPart(package, getRelationshipType());
    if (!part) {
        part = createPart(package, getRelationshipType(), getPartURI(), getPartContentType());
        // The default belongs to the creation of the part. When an existing part is rewritten, a
        // missing created time stays missing. The default goes into properties_, so
        // getCoreProperties shows it after the save.
        if (!properties_.getCreatedTime())
            properties_.setCreatedTime(toWholeSeconds(CoreProperties::getCurrentTime()));
    }
    serializer_->save(properties_, part->getOutputStream());

    part = findPart(package, getExtensionRelationshipType());
    if (!part) {
        part = createPart(package, getExtensionRelationshipType(), getExtensionPartURI(),
                          getExtensionPartContentType());
        // Must happen before the save below, or the new extension part would be written without a
        // version.
        if (!properties_.getKELDARVersion()) properties_.setKELDARVersion(CoreProperties::getCurrentKELDARVersion());
    }
    extensionSerializer_->save(properties_, part->getOutputStream());

    // Comes last, when opcProps already holds a created time filled in above, so the standard
    // properties carry it too.
    if (customRelationshipId_.empty())
        opc::model::PackageHelper::createOrUpdateCoreProperties(package, properties_.opcProps());
    else
        opc::model::PackageHelper::createOrUpdateCorePropertiesWithCustomRelationshipID(
            package, properties_.opcProps(), customRelationshipId_);
}

}  // namespace qxservices
}  // namespace opc
