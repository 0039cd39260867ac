#include "Mutations.h"

#include <algorithm>
#include <cctype>

namespace qxrobust {

std::uint64_t Rng::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

std::string repeat(const std::string& text, std::size_t count) {
    std::string out;
    out.reserve(text.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Where one attribute sits in the text: name begins at nameBegin, the value lies between the
// quotes at valueBegin - 1 and valueEnd.
struct Attribute {
    std::size_t nameBegin;
    std::size_t valueBegin;
    std::size_t valueEnd;
};

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '_' || c == '-' || c == '.' ||
           (static_cast<unsigned char>(c) & 0x80);
}

std::vector<Attribute> findAttributes(const std::string& xml) {
    std::vector<Attribute> found;
    for (std::size_t at = xml.find('='); at != std::string::npos; at = xml.find('=', at + 1)) {
        if (at + 1 >= xml.size() || (xml[at + 1] != '"' && xml[at + 1] != '\'')) continue;
        std::size_t begin = at;
        while (begin > 0 && isNameChar(xml[begin - 1])) --begin;
        if (begin == at || begin == 0 || !std::isspace(static_cast<unsigned char>(xml[begin - 1]))) continue;
        const std::size_t end = xml.find(xml[at + 1], at + 2);
        if (end == std::string::npos) break;
        found.push_back({begin, at + 2, end});
        at = end;
    }
    return found;
}

struct Element {
    std::size_t begin;     // '<'
    std::size_t tagEnd;    // the '>' of the start tag
    std::size_t end;       // one past the element
    std::string name;
};

std::vector<Element> findElements(const std::string& xml) {
    std::vector<Element> found;
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        if (at + 1 >= xml.size() || !isNameChar(xml[at + 1])) continue;
        std::size_t nameEnd = at + 1;
        while (nameEnd < xml.size() && isNameChar(xml[nameEnd])) ++nameEnd;
        const std::size_t tagEnd = xml.find('>', nameEnd);
        if (tagEnd == std::string::npos) break;
        Element element{at, tagEnd, tagEnd + 1, xml.substr(at + 1, nameEnd - at - 1)};
        if (xml[tagEnd - 1] != '/') {
            const std::size_t close = xml.find("</" + element.name + ">", tagEnd);
            if (close == std::string::npos) continue;
            element.end = close + element.name.size() + 3;
        }
        found.push_back(element);
    }
    return found;
}

// Non-blank text between a '>' and the next '<'.
std::vector<std::pair<std::size_t, std::size_t>> findTexts(const std::string& xml) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t at = xml.find('>'); at != std::string::npos; at = xml.find('>', at + 1)) {
        const std::size_t end = xml.find('<', at + 1);
        if (end == std::string::npos) break;
        const std::string text = xml.substr(at + 1, end - at - 1);
        if (text.find_first_not_of(" \t\r\n") != std::string::npos) found.emplace_back(at + 1, end);
    }
    return found;
}

std::size_t afterDeclaration(const std::string& xml) {
    if (xml.compare(0, 5, "<?xml") != 0) return 0;
    const std::size_t end = xml.find("?>");
    return end == std::string::npos ? 0 : end + 2;
}

std::string prologue(Rng& rng, const Targets& targets, const std::string& root) {
    switch (rng.below(6)) {
    case 0:  // exponential entity expansion
        return "<!DOCTYPE " + root +
               " [<!ENTITY a0 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
               "<!ENTITY a1 \"&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;&a0;\">"
               "<!ENTITY a2 \"&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;&a1;\">"
               "<!ENTITY a3 \"&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;&a2;\">"
               "<!ENTITY a4 \"&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;&a3;\">"
               "<!ENTITY a5 \"&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;&a4;\">"
               "<!ENTITY a6 \"&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;&a5;\">"
               "<!ENTITY a7 \"&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;&a6;\">"
               "<!ENTITY a8 \"&a7;&a7;&a7;&a7;&a7;&a7;&a7;&a7;&a7;&a7;\">"
               "<!ENTITY a9 \"&a8;&a8;&a8;&a8;&a8;&a8;&a8;&a8;&a8;&a8;\">]>";
    case 1:  // an external entity that would read a local file
        return "<!DOCTYPE " + root + " [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>";
    case 2:  // an external DTD next to the extraction root
        return "<!DOCTYPE " + root + " SYSTEM \"" + targets.siblingAbsolute + "/x.dtd\">";
    case 3:  // a parameter entity pulled from outside
        return "<!DOCTYPE " + root + " [<!ENTITY % p SYSTEM \"file://" + targets.siblingAbsolute +
               "/p.ent\"> %p;]>";
    case 4:  // default attributes declared in an internal subset
        return "<!DOCTYPE " + root + " [<!ATTLIST " + root + " extra CDATA \"..\">]>";
    default:
        return "<?pi " + repeat("x", 1000) + "?><!-- " + repeat("-x", 10) + " -->";
    }
}

}  // namespace

std::string hostileValue(Rng& rng, const Targets& targets) {
    static const std::vector<std::string> fixed = {
        "", " ", "/", "//", "///", "///a", "//bin/tool", "//e", "/a//b", ".", "..", "/..", "/../..", "/a/../../b", "/./a", "a", "a/", "/a/",
        "\\..\\..\\x", "C:\\x", "c:/x", "//server/share/x", "%2e%2e/x", "/%2e%2e/%2e%2e/x", "/a%00b", "/%",
        "&#0;", "/a&#0;b", "&#xD800;", "/x&#xDFFF;", "&#xFFFE;", "&#x10FFFF;", "&#x110000;", "&#1;", "&#x1F;",
        "&#9;&#10;&#13;", "&amp;&lt;&gt;&quot;", "&undefined;", "&", "<", "]]>", "\xff\xfe\x80", "\xc0\xaf",
        "\xed\xa0\x80", "/fsroot", "/fsroot/", "/[Content_Types].xml", "/_rels/.rels", "/_rels/x.rels",
        "/metadata/filesystemManifest.xml", "/metadata/filesystemManifestV1.xml", "/docProps/core.xml",
        "/FSROOT/DOCS/README.TXT", "0", "-1", "07777", "4777", "6777", "0x7fffffff", "2147483648", "4294967295",
        "4294967296", "65535", "65536", "99999999999999999999999999", "1e10", "NaN", " 0755", "0755 ",
        "2019-05-06T07:08:09Z", "2019-13-45T25:61:61Z", "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
        "1400-01-01T00:00:00Z", "1399-12-31T23:59:59Z", "10000-01-01T00:00:00Z", "-2019-05-06T07:08:09Z",
        "2019-05-06T07:08:09.1234567890123456789Z", "2019-05-06T07:08:09+99:99", "2019-02-30T00:00:00Z",
        "20190506T070809", "2019-05-06", "not-a-date-time", "+infinity", "-infinity", "text/plain",
        "text/plain; charset=utf-8", "text/plain; charset=utf-16", "text/plain; encoding=bogus",
        "text/plain; charset=\"", "a/b;c=d;c=e", "/", "a/", "/b", "application/x;;;", "file", "link",
        "folder", "directory", "FILE", "File", "SymLink", "Folder", "2.0", "1.0", "999999999", "http://schemas.quillex.com/x",
        "http://schemas.openxmlformats.org/package/2006/relationships",
        "http://schemas.openxmlformats.org/package/2006/content-types", "External", "Internal",
        "http://example.com/x", "file:///etc/passwd", "rId1", "R", "1abc", "xml:lang", "en-US"};
    switch (rng.below(10)) {
    case 0: return targets.siblingAbsolute + "/pwn";
    case 1: return "/" + targets.siblingRelative + "/pwn";
    case 2: return targets.siblingRelative + "/pwn";
    case 3: return repeat("/a", 1 + rng.below(3000));
    case 4: return repeat(rng.chance(50) ? "x" : "&#x10000;", 1 + rng.below(200000));
    case 5: return "/" + repeat("../", 1 + rng.below(40)) + "pwn";
    default: return rng.pick(fixed);
    }
}

std::string mutateXml(const std::string& xml, Rng& rng, const Targets& targets, std::string& log) {
    std::string out = xml;
    const std::size_t rounds = 1 + rng.below(3);
    for (std::size_t round = 0; round < rounds; ++round) {
        const std::vector<Attribute> attributes = findAttributes(out);
        const std::vector<Element> elements = findElements(out);
        const unsigned kind = static_cast<unsigned>(rng.below(13));
        if ((kind <= 4 && attributes.empty()) || (kind == 4 && elements.empty()) || (kind >= 5 && kind <= 8 && elements.size() < 2)) continue;
        switch (kind) {
        case 0:
        case 1:
        case 2: {  // a hostile value in place of an attribute's
            const Attribute a = rng.pick(attributes);
            const std::string value = hostileValue(rng, targets);
            log += "  attribute " + out.substr(a.nameBegin, a.valueBegin - 2 - a.nameBegin) + " := " +
                   printable(value) + "\n";
            out.replace(a.valueBegin, a.valueEnd - a.valueBegin, value);
            break;
        }
        case 3: {  // drop an attribute
            const Attribute a = rng.pick(attributes);
            log += "  drop attribute " + out.substr(a.nameBegin, a.valueBegin - 2 - a.nameBegin) + "\n";
            out.erase(a.nameBegin - 1, a.valueEnd + 1 - (a.nameBegin - 1));
            break;
        }
        case 4: {  // an attribute copied into a start tag, maybe its own (a duplicate)
            const Attribute a = rng.pick(attributes);
            const Element e = rng.pick(elements);
            const std::string copy = " " + out.substr(a.nameBegin, a.valueEnd + 1 - a.nameBegin);
            log += "  copy attribute" + printable(copy) + " into <" + e.name + ">\n";
            const std::size_t at = out[e.tagEnd - 1] == '/' ? e.tagEnd - 1 : e.tagEnd;
            out.insert(at, copy);
            break;
        }
        case 5:
        case 6: {  // duplicate a child element
            const Element e = elements[1 + rng.below(elements.size() - 1)];
            log += "  duplicate <" + e.name + ">\n";
            out.insert(e.end, out.substr(e.begin, e.end - e.begin));
            break;
        }
        case 7: {  // delete a child element
            const Element e = elements[1 + rng.below(elements.size() - 1)];
            log += "  delete <" + e.name + ">\n";
            out.erase(e.begin, e.end - e.begin);
            break;
        }
        case 8: {  // a child element moved inside another one, making it deeper
            const Element outer = elements[1 + rng.below(elements.size() - 1)];
            const Element inner = rng.pick(elements);
            if (out[outer.tagEnd - 1] == '/' || inner.begin == 0) break;
            log += "  nest <" + inner.name + "> into <" + outer.name + ">\n";
            out.insert(outer.tagEnd + 1, out.substr(inner.begin, inner.end - inner.begin));
            break;
        }
        case 9: {  // deep nesting just inside the root
            if (elements.empty() || out[elements[0].tagEnd - 1] == '/') break;
            const std::size_t depth = rng.pick(std::vector<std::size_t>{64, 5000, 100000});
            const std::string name = rng.chance(50) ? "d" : (elements.size() > 1 ? elements[1].name : "d");
            log += "  nest " + std::to_string(depth) + " <" + name + "> inside the root\n";
            out.insert(elements[0].tagEnd + 1, repeat("<" + name + ">", depth) + repeat("</" + name + ">", depth));
            round = rounds;  // scanning such a text for elements again would take too long
            break;
        }
        case 10: {  // a document type declaration or processing instruction up front
            const std::string root = elements.empty() ? "x" : elements[0].name;
            const std::string text = prologue(rng, targets, root);
            log += "  prologue " + printable(text, 80) + "\n";
            out.insert(afterDeclaration(out), text);
            if (text.find("ENTITY a9") != std::string::npos && !elements.empty() && out.find("&a9;") == std::string::npos) {
                const std::vector<Attribute> now = findAttributes(out);
                if (!now.empty()) out.replace(now.back().valueBegin, now.back().valueEnd - now.back().valueBegin, "&a9;");
            }
            break;
        }
        case 11: {  // element text
            const auto texts = findTexts(out);
            if (texts.empty()) break;
            const auto text = rng.pick(texts);
            const std::string value = hostileValue(rng, targets);
            log += "  text := " + printable(value) + "\n";
            out.replace(text.first, text.second - text.first, value);
            break;
        }
        default: {  // the whole text damaged: cut, re-declared or re-encoded
            switch (rng.below(5)) {
            case 0:
                out.resize(rng.below(out.size() + 1));
                log += "  truncated to " + std::to_string(out.size()) + "\n";
                break;
            case 1:
                log += "  declared as another encoding\n";
                out = "<?xml version=\"1.0\" encoding=\"" +
                      rng.pick(std::vector<std::string>{"UTF-16", "EBCDIC-CP-US", "bogus", "ISO-8859-1", ""}) +
                      "\"?>" + out.substr(afterDeclaration(out));
                break;
            case 2:
                log += "  byte-order mark added\n";
                out = rng.pick(std::vector<std::string>{"\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"}) + out;
                break;
            case 3:
                log += "  emptied\n";
                out.clear();
                break;
            default:
                log += "  version 1.1 declared\n";
                out = "<?xml version=\"1.1\"?>" + out.substr(afterDeclaration(out));
                break;
            }
            break;
        }
        }
    }
    return out;
}

std::string mutateBytes(const std::string& zip, Rng& rng, std::string& log) {
    std::string out = zip;
    const std::size_t rounds = 1 + rng.below(4);
    for (std::size_t round = 0; round < rounds && !out.empty(); ++round) {
        // Half the damage lands in the last quarter, where the central directory lies.
        const std::size_t from = rng.chance(50) ? out.size() - out.size() / 4 - 1 : 0;
        const std::size_t at = from + rng.below(out.size() - from);
        switch (rng.below(6)) {
        case 0:
            out[at] = static_cast<char>(out[at] ^ (1u << rng.below(8)));
            log += "  flip a bit at " + std::to_string(at) + "\n";
            break;
        case 1: {
            const char value = rng.pick(std::vector<char>{'\0', '\xff', '\x7f', '\x80', '/', '.'});
            const std::size_t count = std::min<std::size_t>(1 + rng.below(4), out.size() - at);
            out.replace(at, count, count, value);
            log += "  overwrite " + std::to_string(count) + " bytes at " + std::to_string(at) + "\n";
            break;
        }
        case 2: {
            std::string bytes(1 + rng.below(16), '\0');
            for (char& c : bytes) c = static_cast<char>(rng.below(256));
            out.insert(at, bytes);
            log += "  insert " + std::to_string(bytes.size()) + " bytes at " + std::to_string(at) + "\n";
            break;
        }
        case 3: {
            const std::size_t count = std::min<std::size_t>(1 + rng.below(64), out.size() - at);
            out.erase(at, count);
            log += "  delete " + std::to_string(count) + " bytes at " + std::to_string(at) + "\n";
            break;
        }
        case 4:
            out.resize(at);
            log += "  truncate to " + std::to_string(at) + "\n";
            break;
        default: {  // a 16- or 32-bit header field made huge
            const std::size_t count = std::min<std::size_t>(rng.chance(50) ? 2 : 4, out.size() - at);
            out.replace(at, count, count, '\xff');
            log += "  field of " + std::to_string(count) + " bytes at " + std::to_string(at) + " := all ones\n";
            break;
        }
        }
    }
    return out;
}

std::string printable(const std::string& text, std::size_t max) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < max; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    if (text.size() > max) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

bool isXmlEntry(const std::string& name) {
    auto endsWith = [&](const std::string& suffix) {
        return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    return endsWith(".xml") || endsWith(".rels");
}

void mutateEntries(ZipEntries& entries, Rng& rng, const Targets& targets, std::string& log) {
    if (entries.empty()) return;
    const std::size_t index = rng.below(entries.size());
    ZipEntry& entry = entries[index];
    switch (rng.below(5)) {
    case 0: {
        static const std::vector<std::string> names = {
            "../evil", "/abs", "a//b", "a/./b", "fsroot/../evil", "fsroot/x/../../[Content_Types].xml", "metadata\\x",
            "", "/", "fsroot/", "%2e%2e/evil", "_rels/", "_rels/.rels/x", "fsroot/docs/readme.txt/child",
            "x\x01y", "\xff\xfe", "fsroot/%00", "fsroot/a%2Fb", "[content_types].xml", "_RELS/.RELS"};
        const std::string name = rng.chance(20) ? targets.siblingAbsolute.substr(1) + "/pwn" : rng.pick(names);
        log += "  rename " + entry.name + " -> " + printable(name) + "\n";
        entry.name = name;
        break;
    }
    case 1:
        log += "  drop " + entry.name + "\n";
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
        break;
    case 2: {  // an equivalent name: the same up to case
        ZipEntry copy = entry;
        std::transform(copy.name.begin(), copy.name.end(), copy.name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (copy.name == entry.name) copy.name += "/";
        log += "  add " + printable(copy.name) + " beside " + entry.name + "\n";
        entries.push_back(copy);
        break;
    }
    case 3: {
        ZipEntry& other = entries[rng.below(entries.size())];
        log += "  swap the contents of " + entry.name + " and " + other.name + "\n";
        std::swap(entry.bytes, other.bytes);
        break;
    }
    default:
        log += "  rewrite " + entry.name + "\n";
        entry.bytes = mutateXml(entry.bytes, rng, targets, log);
        break;
    }
}

}  // namespace qxrobust
