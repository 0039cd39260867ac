#pragma once

#include <opc/model/Export.h>

#include <string>
#include <utility>
#include <vector>

namespace opc {
namespace model {

/// A media type (RFC 7231): type "/" subtype, then parameters ";name=value" with token or
/// quoted-string values. Parameter names are matched without regard to case.
class OPCMODEL_EXPORT ContentType {
public:
    /// Throws InvalidContentType for malformed text.
    explicit ContentType(const std::u16string& text);
    /// Throws InvalidContentType unless both are tokens.
    ContentType(const std::u16string& type, const std::u16string& subType);

    const std::u16string& getType() const { return type_; }
    const std::u16string& getSubType() const { return subType_; }

    /// Adds a parameter, or replaces the value of one with the same name. Throws
    /// InvalidContentType when the name is no token or the value holds a character that a
    /// quoted string cannot carry.
    void addParameter(const std::u16string& name, const std::u16string& value);
    /// Removes a parameter; nothing happens when it is absent.
    void removeParameter(const std::u16string& name);
    bool hasParameter(const std::u16string& name) const;
    /// The value of a parameter; empty when it is absent.
    std::u16string getParameterValue(const std::u16string& name) const;
    const std::vector<std::pair<std::u16string, std::u16string>>& getParameters() const { return parameters_; }

    /// "type/subtype;name=value" without blanks; values quoted only when they need it.
    std::u16string toString() const;

    /// Type, subtype and parameter names without regard to case, values exactly, parameter
    /// order ignored.
    bool operator==(const ContentType& other) const;
    bool operator!=(const ContentType& other) const { return !(*this == other); }

private:
    std::u16string type_;
    std::u16string subType_;
    std::vector<std::pair<std::u16string, std::u16string>> parameters_;
};

}  // namespace model
}  // namespace opc
