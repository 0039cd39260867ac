#pragma once

// Helpers shared by the FileSystemManager tests: a package in a temporary folder, parts
// written and read as byte strings, and manifests written as raw XML so that a test can
// build what the library itself would never write.

#include <opc/InputStream.h>
#include <opc/StreamHelper.h>
#include <opc/Text.h>
#include <opc/model/Package.h>
#include <opc/model/PartInfo.h>
#include <opc/qxservices/FileSystemManager.h>
#include <opc/qxservices/FileSystemSerializer.h>
#include <opc/qxservices/IContentSource.h>

#include <gtest/gtest.h>
#include <qxtest/TempDir.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qxmanager_test {

using opc::qxservices::FileSystemManager;

inline std::string readAll(opc::InputStream& in) {
    std::ostringstream bytes;
    opc::StreamHelper::copyStreamToStream(in, bytes);
    return bytes.str();
}

inline std::string readSource(opc::qxservices::IContentSource& source) { return readAll(source.getInputStream()); }

inline void writePart(opc::model::Package& package, const std::u16string& name, const std::u16string& contentType,
                      const std::string& bytes) {
    const opc::model::Part part =
        package.createPart(opc::model::PartName(name), opc::model::ContentType(contentType),
                           opc::model::StandardPartInfo(opc::model::CompressionType::Deflate, 0));
    opc::OutputStream& out = part.getOutputStream();
    out.write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    out.flush();
}

inline std::string readPart(opc::model::Package& package, const std::u16string& name) {
    opc::InputStream& in = package.getPart(opc::model::PartName(name)).getInputStream();
    in.clear();
    in.reset();
    return readAll(in);
}

inline bool hasPart(opc::model::Package& package, const std::u16string& name) {
    return package.hasPart(opc::model::PartName(name));
}

/// One fileEntry element; extra is appended inside the tag as it is (permissions, date).
struct RawEntry {
    std::string name;
    std::string content;
    std::string type;
    std::string extra;
};

/// A manifest document in the current or the V1 format, built as text.
inline std::string manifestXml(const std::vector<RawEntry>& entries, bool v1 = false) {
    using opc::qxservices::FileSystemSerializer;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fileEntries xmlns=\"" +
                      opc::toUTF8(v1 ? FileSystemSerializer::NAMESPACE_V1 : FileSystemSerializer::NAMESPACE) + "\" " +
                      (v1 ? "platform=\"tux64\" encoding=\"UTF-8\">"
                          : "createdByPlatform=\"tux64\" createdByEncoding=\"UTF-8\" version=\"2.0\">");
    for (const RawEntry& entry : entries)
        xml += "<fileEntry name=\"" + entry.name + "\" content=\"" + entry.content + "\" type=\"" + entry.type + "\"" +
               (entry.extra.empty() ? "" : " " + entry.extra) + "/>";
    return xml + "</fileEntries>";
}

/// Stores a manifest at the format's part name with its content type and relationship.
inline void addManifest(opc::model::Package& package, const std::string& xml, bool v1 = false) {
    const opc::model::URI uri = v1 ? FileSystemManager::getPartURIV1() : FileSystemManager::getPartURI();
    const opc::model::ContentType type =
        v1 ? FileSystemManager::getPartContentTypeV1() : FileSystemManager::getPartContentType();
    writePart(package, uri.toString(), type.toString(), xml);
    package.createInternalRelationship(v1 ? FileSystemManager::getRelationshipTypeV1()
                                          : FileSystemManager::getRelationshipType(),
                                       uri, std::u16string());
}

/// A new package file in a temporary folder; reopen() saves it and opens it again.
class FileSystemManagerPackageTest : public ::testing::Test {
protected:
    std::string packagePath() const { return dir.file("package.opc"); }

    void reopen(bool readOnly = false) {
        package->save();
        package.reset();
        package = opc::model::Package::open(packagePath(), readOnly);
    }

    qxtest::TempDir dir;
    std::unique_ptr<opc::model::Package> package = opc::model::Package::create(packagePath());
};

}  // namespace qxmanager_test
