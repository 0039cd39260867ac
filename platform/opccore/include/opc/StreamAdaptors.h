#pragma once

#include <opc/Export.h>
#include <opc/InputStream.h>
#include <opc/OutputStream.h>

#include <istream>
#include <ostream>

namespace opc {

/// Reads a borrowed standard input stream; the stream must outlive the adaptor.
/// read throws opc::Exception "Could not read from input stream" when the stream reports a
/// read error (badbit), so an error never passes for the end; reset seeks to the first byte
/// and throws opc::Exception "Could not reset input stream" when the stream cannot seek.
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

/// Writes to a borrowed standard output stream; the stream must outlive the adaptor. A failed
/// write or flush throws opc::Exception "Could not write to output stream".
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
/// eof becomes true when a read asks for more bytes than are left.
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

/// Appends to a borrowed byte vector; the vector must outlive the adaptor.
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
