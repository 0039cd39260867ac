#include <opc/Exception.h>
#include <opc/StreamAdaptors.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace opc {

StdIStreamAdaptor::StdIStreamAdaptor(std::istream& in) : in_(in) {}

StdIStreamAdaptor::~StdIStreamAdaptor() = default;

void StdIStreamAdaptor::reset() {
    in_.clear();
    in_.seekg(0, std::ios_base::beg);
    // Reading on from the old position would hand out the wrong bytes, so a stream that
    // cannot seek is an error here.
    if (in_.fail()) throw Exception("Could not reset input stream");
}

std::size_t StdIStreamAdaptor::read(std::uint8_t* buffer, std::size_t count) {
    std::size_t total = 0;
    constexpr auto maxChunk = static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max());
    while (total < count && in_.good()) {
        const std::size_t chunk = std::min(count - total, maxChunk);
        in_.read(reinterpret_cast<char*>(buffer + total), static_cast<std::streamsize>(chunk));
        total += static_cast<std::size_t>(in_.gcount());
    }
    // A read error must not pass for the end of the data: the caller would take a
    // truncated content for the whole one.
    if (in_.bad()) throw Exception("Could not read from input stream");
    return total;
}

bool StdIStreamAdaptor::eof() { return in_.eof(); }

void StdIStreamAdaptor::clear() { in_.clear(); }

StdOStreamAdaptor::StdOStreamAdaptor(std::ostream& out) : out_(out) {}

StdOStreamAdaptor::~StdOStreamAdaptor() = default;

void StdOStreamAdaptor::write(const std::uint8_t* data, std::size_t count) {
    constexpr auto maxChunk = static_cast<std::size_t>(std::numeric_limits<std::streamsize>::max());
    for (std::size_t done = 0; done < count;) {
        const std::size_t chunk = std::min(count - done, maxChunk);
        out_.write(reinterpret_cast<const char*>(data + done), static_cast<std::streamsize>(chunk));
        if (!out_) throw Exception("Could not write to output stream");
        done += chunk;
    }
}

void StdOStreamAdaptor::flush() {
    out_.flush();
    if (!out_) throw Exception("Could not write to output stream");
}

ByteArrayInAdaptor::ByteArrayInAdaptor(const ByteArray& bytes) : bytes_(bytes) {}

ByteArrayInAdaptor::~ByteArrayInAdaptor() = default;

void ByteArrayInAdaptor::reset() {
    position_ = 0;
    eof_ = false;
}

std::size_t ByteArrayInAdaptor::read(std::uint8_t* buffer, std::size_t count) {
    // The vector is borrowed and may have shrunk since the last read.
    const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t n = std::min(count, left);
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    if (n < count) eof_ = true;
    return n;
}

bool ByteArrayInAdaptor::eof() { return eof_; }

void ByteArrayInAdaptor::clear() { eof_ = false; }

ByteArrayOutAdaptor::ByteArrayOutAdaptor(ByteArray& bytes) : bytes_(bytes) {}

ByteArrayOutAdaptor::~ByteArrayOutAdaptor() = default;

void ByteArrayOutAdaptor::write(const std::uint8_t* data, std::size_t count) {
    if (count > 0) bytes_.insert(bytes_.end(), data, data + count);
}

void ByteArrayOutAdaptor::flush() {}

}  // namespace opc
