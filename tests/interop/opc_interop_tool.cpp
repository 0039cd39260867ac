// Dumps an OPC package in the stable text form that the interoperability test compares, or
// writes the package with custom parts, relationships and core properties that the other
// implementations must read back the same.
//
//   opc_interop_tool dump PACKAGE    prints the lines, sorted
//   opc_interop_tool write PACKAGE   writes the sample package
//
// Lines (UTF-8):
//   part NAME CONTENT-TYPE size=N crc=XXXXXXXX   (no size/crc for the core-properties part)
//   rel SOURCE ID TYPE Internal|External TARGET  (internal targets resolved, absolute)
//   core PROPERTY VALUE                          (present, non-empty properties only)

#include <opc/StreamHelper.h>
#include <opc/Text.h>
#include <opc/model/Exceptions.h>
#include <opc/model/Package.h>
#include <opc/model/PackageHelper.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace opc::model;

const char16_t CORE_PROPERTIES_CONTENT_TYPE[] = u"application/vnd.openxmlformats-package.core-properties+xml";

std::string utf8(const std::u16string& text) { return opc::toUTF8(text); }

/// Lower-case type, subtype and parameter names, parameters sorted, no blanks.
std::string normalise(const ContentType& type) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    std::vector<std::string> parameters;
    for (const auto& p : type.getParameters()) parameters.push_back(lower(utf8(p.first)) + "=" + utf8(p.second));
    std::sort(parameters.begin(), parameters.end());
    std::string text = lower(utf8(type.getType())) + "/" + lower(utf8(type.getSubType()));
    for (const std::string& p : parameters) text += ";" + p;
    return text;
}

void addRelationships(std::vector<std::string>& lines, const std::string& source,
                      const std::vector<Relationship>& relationships) {
    for (const Relationship& r : relationships) {
        lines.push_back("rel " + source + " " + utf8(r.getID()) + " " + utf8(r.getType()) + " " +
                        (r.getTargetMode() == TargetMode::External ? "External" : "Internal") + " " +
                        utf8(r.getTargetURI().toString()));
    }
}

std::string timeText(const boost::posix_time::ptime& t) {
    const std::string iso = boost::posix_time::to_iso_extended_string(t);
    return iso.substr(0, 19) + "Z";
}

void addCoreProperties(std::vector<std::string>& lines, Package& package) {
    const CoreProperties p = PackageHelper::getCoreProperties(package);
    auto text = [&lines](const char* name, const CoreProperties::OptionalString& value) {
        if (value && !value->empty()) lines.push_back(std::string("core ") + name + " " + utf8(*value));
    };
    auto time = [&lines](const char* name, const CoreProperties::OptionalTime& value) {
        if (value && !value->is_not_a_date_time()) lines.push_back(std::string("core ") + name + " " + timeText(*value));
    };
    text("title", p.getTitle());
    text("subject", p.getSubject());
    text("creator", p.getCreator());
    std::string keywords;
    for (const auto& k : p.getKeywords()) keywords += (keywords.empty() ? "" : ";") + utf8(k.second);
    if (!keywords.empty()) lines.push_back("core keywords " + keywords);
    text("description", p.getDescription());
    text("lastModifiedBy", p.getLastModifiedBy());
    text("revision", p.getRevision());
    time("lastPrinted", p.getLastPrinted());
    time("created", p.getCreated());
    time("modified", p.getModified());
    text("category", p.getCategory());
    text("identifier", p.getIdentifier());
    text("contentStatus", p.getContentStatus());
    text("language", p.getLanguage());
    text("version", p.getVersion());
}

int dump(const std::string& path) {
    std::unique_ptr<Package> package = Package::open(path, true);
    std::vector<std::string> lines;
    for (const Part& part : package->getParts()) {
        std::string line = "part " + utf8(part.getName().toString()) + " " + normalise(part.getContentType());
        if (part.getContentType() != ContentType(CORE_PROPERTIES_CONTENT_TYPE)) {
            opc::InputStream& in = part.getInputStream();
            in.reset();
            std::vector<std::uint8_t> buffer(64 * 1024);
            uLong crc = crc32(0L, Z_NULL, 0);
            std::uint64_t size = 0;
            while (std::size_t n = in.read(buffer.data(), buffer.size())) {
                crc = crc32(crc, buffer.data(), static_cast<uInt>(n));
                size += n;
                if (n < buffer.size()) break;
            }
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(crc));
            line += " size=" + std::to_string(size) + " crc=" + hex;
        }
        lines.push_back(line);
        addRelationships(lines, utf8(part.getName().toString()), part.getRelationships());
    }
    addRelationships(lines, "/", package->getRelationships());
    addCoreProperties(lines, *package);
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) std::cout << line << "\n";
    return 0;
}

void write(const Part& part, const std::string& bytes) {
    part.getOutputStream().write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

int writeSample(const std::string& path) {
    std::unique_ptr<Package> package = Package::create(path);
    const StandardPartInfo deflate(CompressionType::Deflate, 0);
    const StandardPartInfo stored(CompressionType::Stored, 0);

    Part data = package->createPart(PartName(u"/custom/data.xml"), ContentType(u"application/vnd.example.data+xml"),
                                    deflate);
    write(data, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><data xmlns=\"http://example.com/data\">42</data>");
    Part blob = package->createPart(PartName(u"/custom/media/blob.bin"), ContentType(u"application/octet-stream"),
                                    stored);
    std::string bytes(100 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919u) >> 3);
    write(blob, bytes);
    Part text = package->createPart(PartName(u"/custom/notes.txt"), ContentType(u"text/plain;charset=utf-8"), deflate);
    write(text, "caf\xc3\xa9 notes\n");

    package->createInternalRelationship(u"http://example.com/relationships/data", URI(u"custom/data.xml"), u"rIdData");
    package->createInternalRelationship(u"http://example.com/relationships/blob", URI(u"/custom/media/blob.bin"), u"");
    package->createExternalRelationship(u"http://example.com/relationships/site",
                                        URI(u"https://example.com/page?a=1&b=2"), u"rIdSite");
    data.createInternalRelationship(u"http://example.com/relationships/blob", URI(u"media/blob.bin"), u"");
    data.createInternalRelationship(u"http://example.com/relationships/notes", URI(u"../custom/notes.txt"), u"rIdNotes");

    using boost::posix_time::time_from_string;
    CoreProperties p;
    p.setTitle(u"Interop sample");
    p.setSubject(u"Packages");
    p.setCreator(u"opc_interop_tool");
    p.setKeywords({{u"", u"zip opc"}});
    p.setDescription(u"A package written for other readers");
    p.setLastModifiedBy(u"tester");
    p.setRevision(u"3");
    p.setLastPrinted(time_from_string("2024-01-02 03:04:05"));
    p.setCreated(time_from_string("2023-05-06 07:08:09"));
    p.setModified(time_from_string("2024-02-03 04:05:06"));
    p.setCategory(u"samples");
    p.setIdentifier(u"urn:example:1");
    p.setContentStatus(u"Final");
    p.setLanguage(u"en-GB");
    p.setVersion(u"1.2");
    PackageHelper::createOrUpdateCoreProperties(*package, p);
    package->save();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "dump" && std::string(argv[1]) != "write")) {
        std::cerr << "usage: opc_interop_tool dump|write PACKAGE\n";
        return 2;
    }
    try {
        return std::string(argv[1]) == "dump" ? dump(argv[2]) : writeSample(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "opc_interop_tool: " << e.what() << "\n";
        return 1;
    }
}
