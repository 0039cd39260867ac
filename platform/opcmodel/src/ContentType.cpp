/*
 * Parses, edits, compares and prints media types such as text/xml;charset=utf-8. Text goes through
 * a parser that reads it once from left to right and fills the type, the subtype and an ordered
 * list of parameters. The other constructor and addParameter check their arguments by the same
 * character rules, so what toString prints can be parsed again. Parameter names match without
 * regard to case and stay unique, which the comparison relies on. Input that breaks the rules
 * throws InvalidContentType.
 */
#include <opc/model/ContentType.h>

#include <opc/Text.h>
#include <opc/model/Exceptions.h>

#include <algorithm>
#include <string_view>

namespace opc {
namespace model {

namespace {

bool isTokenCharacter(char16_t c) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    return std::u16string_view(u"!#$%&'*+-.^_`|~").find(c) != std::u16string_view::npos;
}

bool isToken(const std::u16string& text) {
    // An empty string is no token, which is why toString prints an empty value as "" in quotes.
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

/// What a quoted-string can carry, directly or as a quoted pair: HTAB, SP, VCHAR, obs-text.
bool isQuotableCharacter(char16_t c) { return c == u'\t' || (c >= 0x20 && c <= 0x7E) || (c >= 0x80 && c <= 0xFF); }

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

[[noreturn]] void throwInvalid(const std::u16string& text) {
    throw InvalidContentType("Invalid content type: " + opc::toUDEString(text));
}

/// A reader of media-type text: type "/" subtype *( OWS ";" OWS name "=" value ), each value a
/// token or a quoted string, no blank anywhere else.
class MediaTypeParser {
public:
    explicit MediaTypeParser(const std::u16string& text) : text_(text) {}

    void parse(std::u16string& type, std::u16string& subType,
               std::vector<std::pair<std::u16string, std::u16string>>& parameters) {
        type = token();
        expect(u'/');
        subType = token();
        // Whatever follows the subtype has to be a whole parameter. "text/xml " fails at the
        // missing semicolon and "text/xml;" at the empty name.
        while (position_ < text_.size()) {
            skipBlanks();
            expect(u';');
            skipBlanks();
            std::u16string name = token();
            expect(u'=');
            std::u16string value = (position_ < text_.size() && text_[position_] == u'"') ? quotedString() : token();
            // A repeated name is an error here, even in another case, as in a=1;A=2; addParameter
            // replaces the value instead.
            for (const auto& parameter : parameters) {
                if (opc::caselessCompare(parameter.first, name) == 0) fail();
            }
            parameters.emplace_back(std::move(name), std::move(value));
        }
    }

private:
    [[noreturn]] void fail() const { throwInvalid(text_); }

    void skipBlanks() {
        while (position_ < text_.size() && isBlank(text_[position_])) ++position_;
    }

    void expect(char16_t c) {
        if (position_ >= text_.size() || text_[position_] != c) fail();
        ++position_;
    }

    std::u16string token() {
        const std::size_t begin = position_;
        while (position_ < text_.size() && isTokenCharacter(text_[position_])) ++position_;
        if (position_ == begin) fail();
        return text_.substr(begin, position_ - begin);
    }

    std::u16string quotedString() {
        std::u16string value;
        ++position_;  // the opening quote
        while (true) {
            if (position_ >= text_.size()) fail();
            char16_t c = text_[position_++];
            if (c == u'"') return value;
            // The character after a backslash is taken literally, so "a\"b" in quotes gives a"b
            // and the inner quote does not end the value.
            if (c == u'\\') {
                if (position_ >= text_.size()) fail();
                c = text_[position_++];
            }
            if (!isQuotableCharacter(c)) fail();
            value += c;
        }
    }

    // Only a reference, so the parser must not outlive the text; the constructor uses it within
    // one expression.
    const std::u16string& text_;
    std::size_t position_ = 0;
};

}  // namespace

ContentType::ContentType(const std::u16string& text) { MediaTypeParser(text).parse(type_, subType_, parameters_); }

ContentType::ContentType(const std::u16string& type, const std::u16string& subType) : type_(type), subType_(subType) {
    if (!isToken(type_) || !isToken(subType_)) throwInvalid(type_ + u"/" + subType_);
}

void ContentType::addParameter(const std::u16string& name, const std::u16string& value) {
    if (!isToken(name) || !std::all_of(value.begin(), value.end(), isQuotableCharacter)) {
        throw InvalidContentType("Invalid content-type parameter: " + opc::toUDEString(name) + "=" +
                                 opc::toUDEString(value));
    }
    // A match in any case keeps the name's first spelling and its place in the list, and only the
    // value changes.
    for (auto& parameter : parameters_) {
        if (opc::caselessCompare(parameter.first, name) == 0) {
            parameter.second = value;
            return;
        }
    }
    parameters_.emplace_back(name, value);
}

void ContentType::removeParameter(const std::u16string& name) {
    parameters_.erase(std::remove_if(parameters_.begin(), parameters_.end(),
                                     [&](const std::pair<std::u16string, std::u16string>& parameter) {
                                         return opc::caselessCompare(parameter.first, name) == 0;
                                     }),
                      parameters_.end());
}

bool ContentType::hasParameter(const std::u16string& name) const {
    return std::any_of(parameters_.begin(), parameters_.end(), [&](const std::pair<std::u16string, std::u16string>& p) {
        return opc::caselessCompare(p.first, name) == 0;
    });
}

// Gives an empty string both for a missing parameter and for an empty value; hasParameter tells
// them apart.
std::u16string ContentType::getParameterValue(const std::u16string& name) const {
    for (const auto& parameter : parameters_) {
        if (opc::caselessCompare(parameter.first, name) == 0) return parameter.second;
    }
    return std::u16string();
}

std::u16string ContentType::toString() const {
    std::u16string text = type_ + u"/" + subType_;
    for (const auto& parameter : parameters_) {
        text += u";" + parameter.first + u"=";
        // A value that is not a token, such as one with a blank, goes into quotes, with quotes and
        // backslashes escaped.
        if (isToken(parameter.second)) {
            text += parameter.second;
            continue;
        }
        text += u'"';
        for (char16_t c : parameter.second) {
            if (c == u'"' || c == u'\\') text += u'\\';
            text += c;
        }
        text += u'"';
    }
    return text;
}

bool ContentType::operator==(const ContentType& other) const {
    // Type, subtype and parameter names compare without regard to case, values exactly, and the
    // order of parameters does not count.
    if (opc::caselessCompare(type_, other.type_) != 0 || opc::caselessCompare(subType_, other.subType_) != 0 ||
        parameters_.size() != other.parameters_.size()) {
        return false;
    }
    // Names are unique within each side, so equal sizes and one match per name suffice.
    for (const auto& parameter : parameters_) {
        if (!other.hasParameter(parameter.first) || other.getParameterValue(parameter.first) != parameter.second) {
            return false;
        }
    }
    return true;
}

}  // namespace model
}  // namespace opc
