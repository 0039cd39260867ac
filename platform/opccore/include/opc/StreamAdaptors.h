#pragma once

#include <opc/Export.h>
#include <opc/InputStream.h>
#include <opc/OutputStream.h>

#include <istream>
#include <ostream>

namespace opc {

/// Reads a borrowed standard input stream; the stream must outlive the adaptor.
class OPCCORE_EXPORT StdIStreamAdaptor : public InputStream {
public:
    explicit StdIStreamAdaptor(std::istream& in);
    ~StdIStreamAdaptor() override;
    void reset() override;
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    bool eof() override;
    void clear() override;

private:
    std::istream& in_;
};

/// Writes to a borrowed standard output stream; a failed write throws opc::Exception.
class OPCCORE_EXPORT StdOStreamAdaptor : public OutputStream {
public:
    explicit StdOStreamAdaptor(std::ostream& out);
    ~StdOStreamAdaptor() override;
    void write(const std::uint8_t* data, std::size_t count) override;
    void flush() override;

private:
    std::ostream& out_;
};

/// Reads a borrowed byte vector from its first byte; the vector must outlive the adaptor.
class OPCCORE_EXPORT ByteArrayInAdaptor : public InputStream {
public:
    explicit ByteArrayInAdaptor(const ByteArray& bytes);
    ~ByteArrayInAdaptor() override;
    void reset() override;
    std::size_t read(std::uint8_t* buffer, std::size_t count) override;
    bool eof() override;
    void clear() override;

private:
    const ByteArray& bytes_;
    std::size_t position_ = 0;
    bool eof_ = false;
};

/// Appends to a borrowed byte vector.
class OPCCORE_EXPORT ByteArrayOutAdaptor : public OutputStream {
public:
    explicit ByteArrayOutAdaptor(ByteArray& bytes);
    ~ByteArrayOutAdaptor() override;
    void write(const std::uint8_t* data, std::size_t count) override;
    void flush() override;

private:
    ByteArray& bytes_;
};

}  // namespace opc
