#pragma once

#include <opc/model/Export.h>

#include <cstdint>

namespace opc {
namespace model {

enum class CompressionType : int {
    Stored = 0,   // no compression
    Deflate = 1,  // deflate at the default level
};

/// How a part is stored in the package.
class OPCMODEL_EXPORT IPhysicalPartInfo {
public:
    virtual ~IPhysicalPartInfo();
    virtual CompressionType getCompressionType() const = 0;
    /// A hint of the content size in bytes; 0 when unknown.
    virtual std::uint64_t getSize() const = 0;
};

class OPCMODEL_EXPORT StandardPartInfo : public IPhysicalPartInfo {
public:
    StandardPartInfo(CompressionType compression, std::uint64_t size);
    ~StandardPartInfo() override;
    CompressionType getCompressionType() const override { return compression_; }
    std::uint64_t getSize() const override { return size_; }

private:
    CompressionType compression_;
    std::uint64_t size_;
};

}  // namespace model
}  // namespace opc
