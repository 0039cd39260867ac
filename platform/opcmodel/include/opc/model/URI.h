#pragma once

#include <opc/model/Export.h>

#include <string>

namespace opc {
namespace model {

/// A URI reference as text (RFC 3986). Part names and relationship targets are URIs.
class OPCMODEL_EXPORT URI {
public:
    URI();
    explicit URI(const std::u16string& text);

    const std::u16string& toString() const { return text_; }
    bool isAbsolute() const;  // has a scheme
    bool isEmpty() const { return text_.empty(); }

    /// The reference resolved against this URI as its base (RFC 3986, section 5.2): "." and
    /// ".." segments removed. resolve("docProps/core.xml") of "/" gives "/docProps/core.xml";
    /// an absolute reference comes back unchanged but for its dot segments.
    URI resolve(const URI& reference) const;

    /// "/"
    static const std::u16string& getSlash();
    /// "."
    static const std::u16string& getDot();
    /// Percent-encodes ("%HH", upper-case hex) the UTF-8 bytes of every character of text
    /// outside the unreserved set (ALPHA DIGIT "-" "." "_" "~") and outside kept. A lone
    /// surrogate is encoded as U+FFFD.
    static std::u16string encodeComponent(const std::u16string& text, const std::u16string& kept);
    /// Decodes "%HH" sequences as UTF-8; invalid sequences are kept as they are.
    static std::u16string decodeComponent(const std::u16string& text);

    bool operator==(const URI& other) const { return text_ == other.text_; }
    bool operator!=(const URI& other) const { return !(*this == other); }

private:
    std::u16string text_;
};

}  // namespace model
}  // namespace opc
