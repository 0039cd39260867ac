// Writes, reads and updates core properties through CorePropertiesManager, printing them in
// the line form of the package interoperability tools, so that they can be compared with
// what Apache POI reads from the same package.
//
//   coreproperties_interop_tool write PACKAGE    a new package with every property set
//   coreproperties_interop_tool dump PACKAGE     the properties the manager loads
//   coreproperties_interop_tool update PACKAGE   sets the extended properties and saves
//
// Each command prints the properties the manager holds afterwards, sorted:
//   core PROPERTY VALUE   a standard property that is present and not empty (times in
//                         seconds, UTC; keywords' values joined with ";")
//   ext PROPERTY VALUE    an extended property that is set

#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/qxservices/CoreProperties.h>
#include <opc/qxservices/CorePropertiesManager.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using opc::qxservices::CoreProperties;
using opc::qxservices::CorePropertiesManager;

std::string utf8(const std::u16string& text) { return opc::toUTF8(text); }

std::vector<std::string> lines(const CoreProperties& properties) {
    std::vector<std::string> result;
    auto text = [&result](const char* name, const CoreProperties::OptionalString& value) {
        if (value && !value->empty()) result.push_back(std::string("core ") + name + " " + utf8(*value));
    };
    auto time = [&result](const char* name, const CoreProperties::OptionalTime& value) {
        if (value) result.push_back(std::string("core ") + name + " " +
                                    boost::posix_time::to_iso_extended_string(*value).substr(0, 19) + "Z");
    };
    auto extended = [&result](const char* name, const std::u16string& value) {
        if (!value.empty()) result.push_back(std::string("ext ") + name + " " + utf8(value));
    };
    const opc::model::CoreProperties& standard = properties.opcProps();
    text("title", properties.getTitle());
    text("subject", standard.getSubject());
    text("creator", properties.getCreatedBy());
    std::string keywords;
    for (const auto& keyword : properties.getKeywords()) keywords += (keywords.empty() ? "" : ";") + utf8(keyword.second);
    if (!keywords.empty()) result.push_back("core keywords " + keywords);
    text("description", properties.getDescription());
    text("lastModifiedBy", properties.getLastModifiedBy());
    text("revision", properties.getRevision());
    time("lastPrinted", standard.getLastPrinted());
    time("created", properties.getCreatedTime());
    time("modified", properties.getLastModifiedTime());
    text("category", properties.getCategory());
    text("identifier", standard.getIdentifier());
    text("contentStatus", standard.getContentStatus());
    text("language", standard.getLanguage());
    text("version", properties.getVersion());
    extended("contentType", properties.getContentType());
    extended("contentTypeFriendlyName", properties.getContentTypeFriendlyName());
    extended("keldarRelease", properties.getKELDARRelease());
    extended("keldarVersion", properties.getKELDARVersion().value_or(std::u16string()));
    std::sort(result.begin(), result.end());
    return result;
}

void setExtended(CoreProperties& properties) {
    properties.setContentType(u"application/vnd.quillex.keldar.interop");
    properties.setContentTypeFriendlyName(u"Interop caf\u00e9 package");
    properties.setKELDARRelease(u"R2047b");
}

// Every standard property but the created time, which the first save fills in.
CoreProperties sample() {
    using boost::posix_time::time_from_string;
    CoreProperties properties;
    setExtended(properties);
    properties.setTitle(u"Core properties \u2013 caf\u00e9 & <friends>");
    properties.setCreatedBy(u"coreproperties_interop_tool");
    // Times below the second: a reader that took six digits for milliseconds would move the
    // first by minutes, and a writer that rounded would move the second into the next second.
    properties.setLastModifiedTime(time_from_string("2025-11-12 13:14:15.999999"));
    properties.setKeywords({{u"", u"alpha beta"}});
    properties.setDescription(u"Written through CorePropertiesManager");
    properties.setCategory(u"interop");
    properties.setLastModifiedBy(u"modifier");
    properties.setVersion(u"4.2");
    properties.setRevision(u"7");
    properties.opcProps().setSubject(u"Subject");
    properties.opcProps().setIdentifier(u"urn:example:coreprops");
    properties.opcProps().setLanguage(u"fr-FR");
    properties.opcProps().setContentStatus(u"Reviewed");
    properties.opcProps().setLastPrinted(time_from_string("2025-10-11 03:04:05.123456"));
    return properties;
}

int run(const std::string& command, const std::string& path) {
    std::unique_ptr<opc::model::Package> package =
        command == "write" ? opc::model::Package::create(path) : opc::model::Package::open(path, command == "dump");
    CorePropertiesManager manager(*package);
    if (command == "write") {
        manager.setCoreProperties(sample());
        package->save();
    } else if (command == "update") {
        CoreProperties properties = manager.getCoreProperties();
        setExtended(properties);
        manager.setCoreProperties(properties);
        package->save();
    }
    for (const std::string& line : lines(manager.getCoreProperties())) std::cout << line << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 3 ? argv[1] : "";
    if (command != "write" && command != "dump" && command != "update") {
        std::cerr << "usage: coreproperties_interop_tool write|dump|update PACKAGE\n";
        return 2;
    }
    try {
        return run(command, argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "coreproperties_interop_tool: " << e.what() << "\n";
        return 1;
    }
}
