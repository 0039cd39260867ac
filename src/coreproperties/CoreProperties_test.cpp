/*
 * These tests fix what the core-properties value accepts, stores and refuses. Text rules are
 * tables of TextCase rows that expectTable() runs through both a static check and the matching
 * setter, so the two cannot drift apart. The tests after the tables cover times, construction,
 * copying, the embedded standard properties and the current release, version and time. The tests
 * share only constants and helpers, so they can run in any order.
 */
#include <opc/qxservices/CoreProperties.h>

#include <opc/Text.h>
#include <opc/qxservices/Exceptions.h>
#include <opc/qxservices/Version.h>

#include <qxtest/Expect.h>

#include "coreproperties/CorePropertiesTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

namespace opc {
namespace qxservices {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// The texts expected from the setters when they refuse a value. The constructor test uses the
// first three as well, to tell which of its arguments was refused.
const char kContentTypeMessage[] =
    "Content type must have the format: application/vnd.quillex.<product>.<package-type>";
const char kFriendlyNameMessage[] = "Content type friendly name must be a non-empty string";
const char kReleaseMessage[] = "KELDAR release must have the format: R<four-digit-year>(a|b)";
const char kVersionMessage[] = "KELDAR version must have the format: <digit>.<digit>.<digit>.<6 or more digits>";

// One table row: a candidate text and whether both the static check and the setter must take it.
struct TextCase {
    std::u16string text;
    bool accepted;
};

// The quotes make an empty text and blanks at either end visible in a failure trace.
std::string printable(const std::u16string& text) { return "\"" + opc::toUTF8(text) + "\""; }

// Runs every row through the static check and through the setter: an accepted text is
// stored as given, a refused one raises the setter's message and leaves the old value.
template <class Check, class Set, class Get>
void expectTable(const TextCase* begin, const TextCase* end, Check check, Set set, Get get, const char* message) {
    // The trace names the row, so one failing text can be found in a long table, and the loop goes
    // on to the remaining rows.
    for (const TextCase* row = begin; row != end; ++row) {
        SCOPED_TRACE(printable(row->text));
        EXPECT_EQ(check(row->text), row->accepted);
        // Each row starts from a fresh value whose fields are all set, and to texts that no table
        // contains. A setter that silently did nothing would therefore fail an accepted row, and
        // one that cleared its field before throwing would fail a refused row.
        CoreProperties properties(u"application/vnd.quillex.before.value", u"Before", u"R2000a");
        properties.setKELDARVersion(u"9.9.9.999999");
        // The copy has to be taken before the setter runs, as it is the reference for the
        // comparisons after a refusal.
        const CoreProperties before = properties;
        if (row->accepted) {
            set(properties, row->text);
            EXPECT_EQ(get(properties), row->text);
        } else {
            EXPECT_THROW_MESSAGE(set(properties, row->text), InvalidCorePropertyValue, message);
            // All four fields are compared, not just the one being set, because expectTable() does
            // not know which field the setter belongs to. This also catches a setter that disturbs
            // a neighbouring field.
            EXPECT_EQ(properties.getContentType(), before.getContentType());
            EXPECT_EQ(properties.getContentTypeFriendlyName(), before.getContentTypeFriendlyName());
            EXPECT_EQ(properties.getKELDARRelease(), before.getKELDARRelease());
            EXPECT_EQ(properties.getKELDARVersion(), before.getKELDARVersion());
        }
    }
}

// Two components must follow "application/vnd.quillex.": "keldar" has one and "keldar.code.extra"
// has three, so both are refused, as are empty components. Upper case in the fixed part is refused
// too, while parameters after a semicolon are allowed.
TEST(CorePropertiesValidation, ContentTypeIsApplicationVndQuillexWithTwoComponents) {
    const TextCase cases[] = {
        {u"application/vnd.quillex.keldar.code", true},
        {u"application/vnd.quillex.a.b", true},
        {u"application/vnd.quillex.my_product.pkg-type2", true},
        {u"application/vnd.quillex.keldar.code;version=2", true},
        {u"application/vnd.quillex.keldar.code; charset=\"utf-8\"", true},
        {u"application/vnd.quillex.package.coreProperties+xml", false},
        {u"application/vnd.quillex.keldar", false},
        {u"application/vnd.quillex.keldar.code.extra", false},
        {u"application/vnd.quillex..code", false},
        {u"application/vnd.quillex.keldar.", false},
        {u"application/vnd.quillexx.keldar.code", false},
        {u"application/vnd-quillex.keldar.code", false},
        {u"application/xvnd.quillex.keldar.code", false},
        {u"text/vnd.quillex.keldar.code", false},
        {u"Application/vnd.quillex.keldar.code", false},
        {u"application/VND.quillex.keldar.code", false},
        {u"application/vnd.quillex.keldar.co de", false},
        {u"vnd.quillex.keldar.code", false},
        {u"application/", false},
        {u"not a content type", false},
        {u"", false},
    };
    expectTable(
        std::begin(cases), std::end(cases), CoreProperties::isValidContentType,
        [](CoreProperties& p, const std::u16string& v) { p.setContentType(v); },
        [](const CoreProperties& p) { return p.getContentType(); }, kContentTypeMessage);
}

// Whitespace is more than the ASCII blanks here: a no-break space (U+00A0) at the start or an
// ideographic space (U+3000) at the end is refused as well. Inside the name whitespace is allowed,
// even a tab, as in "a\tb".
TEST(CorePropertiesValidation, FriendlyNameIsNonEmptyWithoutWhitespaceAtEitherEnd) {
    const TextCase cases[] = {
        {u"x", true},
        {u"KELDAR code package", true},
        {u"Paquet de donn\u00e9es", true},
        {u"a\tb", true},
        {u"", false},
        {u" ", false},
        {u"\t", false},
        {u" leading", false},
        {u"trailing ", false},
        {u"trailing\n", false},
        {u"\u00a0nbsp", false},
        {u"ideographic\u3000", false},
    };
    expectTable(
        std::begin(cases), std::end(cases), CoreProperties::isValidContentTypeFriendlyName,
        [](CoreProperties& p, const std::u16string& v) { p.setContentTypeFriendlyName(v); },
        [](const CoreProperties& p) { return p.getContentTypeFriendlyName(); }, kFriendlyNameMessage);
}

// The form is checked, not the year, so R0000a and R9999b pass. The whole text has to match: a
// blank or newline at either end is refused, not trimmed, and the letters are case-sensitive.
TEST(CorePropertiesValidation, ReleaseIsCapitalRFourDigitsAndAOrB) {
    const TextCase cases[] = {
        {u"R2047b", true},
        {u"R0000a", true},
        {u"R9999b", true},
        {u"r2047b", false},
        {u"R2047A", false},
        {u"R2047B", false},
        {u"R2047c", false},
        {u"R2047", false},
        {u"R204b", false},
        {u"R20471b", false},
        {u"R2047ab", false},
        {u" R2047b", false},
        {u"R2047b ", false},
        {u"R2047b\n", false},
        {u"", false},
    };
    expectTable(
        std::begin(cases), std::end(cases), CoreProperties::isValidKELDARRelease,
        [](CoreProperties& p, const std::u16string& v) { p.setKELDARRelease(v); },
        [](const CoreProperties& p) { return p.getKELDARRelease(); }, kReleaseMessage);
}

// The first three groups are exactly one digit, so 10.0.0.000001 is refused. The last group needs
// six digits or more: 00001 has five and fails, while the accepted twenty-digit group is too large
// for a signed 64-bit integer, so the check cannot rely on converting it to one.
TEST(CorePropertiesValidation, VersionIsThreeDigitsAndSixOrMoreDigits) {
    const TextCase cases[] = {
        {u"1.0.0.000001", true},
        {u"9.8.7.123456", true},
        {u"1.2.3.12345678901234567890", true},
        {u"1.0.0.00001", false},
        {u"10.0.0.000001", false},
        {u"1.10.0.000001", false},
        {u"1.0.10.000001", false},
        {u"1.0.000001", false},
        {u"1.0.0.0.000001", false},
        {u"1,0,0,000001", false},
        {u"a.0.0.000001", false},
        {u" 1.0.0.000001", false},
        {u"1.0.0.000001 ", false},
        {u"1.0.0.000001\n", false},
        {u"", false},
    };
    // The version getter returns an optional, unlike the other three. Mapping unset to "(unset)",
    // which is no row's text, turns a version that was not stored into an ordinary mismatch.
    expectTable(
        std::begin(cases), std::end(cases), CoreProperties::isValidKELDARVersion,
        [](CoreProperties& p, const std::u16string& v) { p.setKELDARVersion(v); },
        [](const CoreProperties& p) { return p.getKELDARVersion().value_or(u"(unset)"); }, kVersionMessage);
}

// Guards against a check that treats the text as a C string: it would stop at the NUL, see only
// "R2047b" and accept it.
TEST(CorePropertiesValidation, TextWithEmbeddedNulIsRefused) {
    // Built by count and character, since a string made from a plain literal would end at the
    // first NUL and lose it.
    const std::u16string nul(1, u'\0');
    EXPECT_FALSE(CoreProperties::isValidKELDARRelease(u"R2047b" + nul));
    EXPECT_FALSE(CoreProperties::isValidKELDARRelease(u"R2047b" + nul + u"x"));
    EXPECT_FALSE(CoreProperties::isValidKELDARVersion(u"1.0.0.000001" + nul + u"x"));
}

// A row for the time checks; name labels the row in failure traces.
struct TimeCase {
    const char* name;
    ptime time;
    bool accepted;
};

// The earliest and latest times that ptime can represent are ordinary values and must pass. Only
// not-a-date-time and the two infinities, which denote no point in time, are refused.
TEST(CorePropertiesValidation, TimesRefuseOnlyTheThreeSpecialValues) {
    const TimeCase cases[] = {
        {"not-a-date-time", ptime(boost::posix_time::not_a_date_time), false},
        {"positive infinity", ptime(boost::posix_time::pos_infin), false},
        {"negative infinity", ptime(boost::posix_time::neg_infin), false},
        {"earliest", ptime(boost::posix_time::min_date_time), true},
        {"latest", ptime(boost::posix_time::max_date_time), true},
        {"ordinary", time_from_string("2024-05-01 12:30:00.250"), true},
    };
    const ptime before = time_from_string("2000-01-01 00:00:00");
    for (const TimeCase& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CoreProperties::isValidTime(row.time), row.accepted);
        CoreProperties properties;
        // Both times get a known valid value first, so that the refused rows can show that the old
        // value survives the exception.
        properties.setCreatedTime(before);
        properties.setLastModifiedTime(before);
        if (row.accepted) {
            properties.setCreatedTime(row.time);
            properties.setLastModifiedTime(row.time);
            EXPECT_EQ(properties.getCreatedTime(), row.time);
            EXPECT_EQ(properties.getLastModifiedTime(), row.time);
        } else {
            // The two setters word their refusals differently, so each message is checked on its
            // own.
            EXPECT_THROW_MESSAGE(properties.setCreatedTime(row.time), InvalidCorePropertyValue,
                                 "Created time is not a valid value");
            EXPECT_THROW_MESSAGE(properties.setLastModifiedTime(row.time), InvalidCorePropertyValue,
                                 "Modified time is not a valid value");
            EXPECT_EQ(properties.getCreatedTime(), before);
            EXPECT_EQ(properties.getLastModifiedTime(), before);
        }
    }
}

// A default value is the one state that holds texts the setters would refuse, namely empty ones.
// It is meant to be filled in afterwards, and isValid() tells when that is done.
TEST(CorePropertiesConstruction, DefaultValueIsEmptyAndNotValid) {
    const CoreProperties properties;
    EXPECT_FALSE(properties.isValid());
    EXPECT_TRUE(properties.getContentType().empty());
    EXPECT_TRUE(properties.getContentTypeFriendlyName().empty());
    EXPECT_TRUE(properties.getKELDARRelease().empty());
    EXPECT_FALSE(properties.getKELDARVersion());
    EXPECT_EQ(properties.opcProps(), opc::model::CoreProperties());
}

// The version and both times are optional and stay unset, rather than being filled with the
// current ones.
TEST(CorePropertiesConstruction, ThreeArgumentsMakeAValidValueWithoutVersionOrTimes) {
    const CoreProperties properties(u"application/vnd.quillex.keldar.code", u"Code", u"R2047b");
    EXPECT_TRUE(properties.isValid());
    EXPECT_EQ(properties.getContentType(), u"application/vnd.quillex.keldar.code");
    EXPECT_EQ(properties.getContentTypeFriendlyName(), u"Code");
    EXPECT_EQ(properties.getKELDARRelease(), u"R2047b");
    EXPECT_FALSE(properties.getKELDARVersion());
    EXPECT_FALSE(properties.getCreatedTime());
    EXPECT_FALSE(properties.getLastModifiedTime());
}

// In the first three rows a later argument is wrong as well, so the message shows which check came
// first. With all three bad the content type is reported; with a good content type, an empty name
// and "R2047", the name is reported before the release.
TEST(CorePropertiesConstruction, ThreeArgumentsAreCheckedInFieldOrder) {
    struct Case {
        const char16_t* contentType;
        const char16_t* friendlyName;
        const char16_t* release;
        const char* message;
    } cases[] = {
        {u"bad", u" bad", u"bad", kContentTypeMessage},
        {u"application/vnd.quillex.keldar.code", u" bad", u"bad", kFriendlyNameMessage},
        {u"application/vnd.quillex.keldar.code", u"", u"R2047", kFriendlyNameMessage},
        {u"application/vnd.quillex.keldar.code", u"Code", u"bad", kReleaseMessage},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.message);
        EXPECT_THROW_MESSAGE(CoreProperties(row.contentType, row.friendlyName, row.release),
                             InvalidCorePropertyValue, row.message);
    }
}

// The setters are called in another order than the constructor's arguments, and isValid() turns
// true only with the last of the three. Version, title and times are never set here, so they
// cannot be required.
TEST(CorePropertiesValue, IsValidNeedsAllThreeButNotVersionOrStandardProperties) {
    CoreProperties properties;
    properties.setContentType(u"application/vnd.quillex.keldar.code");
    EXPECT_FALSE(properties.isValid());
    properties.setKELDARRelease(u"R2047b");
    EXPECT_FALSE(properties.isValid());
    properties.setContentTypeFriendlyName(u"Code");
    EXPECT_TRUE(properties.isValid());
}

// The capital C, the quotes and the blank after the semicolon must all survive; the setter checks
// the text but does not normalise it.
TEST(CorePropertiesValue, ContentTypeIsStoredExactlyAsGiven) {
    CoreProperties properties;
    properties.setContentType(u"application/vnd.quillex.keldar.code; Charset=\"UTF-8\"");
    EXPECT_EQ(properties.getContentType(), u"application/vnd.quillex.keldar.code; Charset=\"UTF-8\"");
}

// There are two versions: the free-form standard one, which takes any text such as "standard", and
// the KELDAR one with its fixed format. Setting or replacing either must leave the other alone.
TEST(CorePropertiesValue, KeldarVersionAndStandardVersionAreIndependent) {
    CoreProperties properties;
    properties.setVersion(u"standard");
    EXPECT_FALSE(properties.getKELDARVersion());
    properties.setKELDARVersion(u"1.2.3.456789");
    EXPECT_EQ(properties.getVersion(), std::u16string(u"standard"));
    properties.setKELDARVersion(u"2.0.0.000002");
    EXPECT_EQ(properties.getKELDARVersion(), std::u16string(u"2.0.0.000002"));
    EXPECT_EQ(properties.getVersion(), std::u16string(u"standard"));
}

// Assignment has to carry over the unset state too; copying the version only when the source has
// one would leave 1.2.3.456789 behind.
TEST(CorePropertiesValue, AssigningAValueWithoutVersionUnsetsTheVersion) {
    CoreProperties properties;
    properties.setKELDARVersion(u"1.2.3.456789");
    properties = CoreProperties();
    EXPECT_FALSE(properties.getKELDARVersion());
}

// Values set through the wrapper are read back from opcProps(), then changed there and read
// through the wrapper, which proves that there is one store and not two to keep in step.
TEST(CorePropertiesValue, StandardAccessorsDelegateToTheEmbeddedProperties) {
    CoreProperties properties;
    const ptime created = time_from_string("2020-02-03 04:05:06");
    const ptime modified = time_from_string("2021-02-03 04:05:06");
    const CoreProperties::Keywords keywords = {{u"", u"plain"}, {u"en-GB", u"colour"}};
    properties.setCreatedTime(created);
    properties.setLastModifiedTime(modified);
    properties.setCreatedBy(u"creator");
    properties.setTitle(u"title");
    properties.setDescription(u"description");
    properties.setCategory(u"category");
    properties.setLastModifiedBy(u"modifier");
    properties.setVersion(u"version");
    properties.setRevision(u"revision");
    properties.setKeywords(keywords);

    // Bound by reference to the embedded object. The name hides the namespace opc below, except in
    // front of "::".
    const opc::model::CoreProperties& opc = properties.opcProps();
    EXPECT_EQ(opc.getCreated(), created);
    EXPECT_EQ(opc.getModified(), modified);
    EXPECT_EQ(opc.getCreator(), std::u16string(u"creator"));
    EXPECT_EQ(opc.getTitle(), std::u16string(u"title"));
    EXPECT_EQ(opc.getDescription(), std::u16string(u"description"));
    EXPECT_EQ(opc.getCategory(), std::u16string(u"category"));
    EXPECT_EQ(opc.getLastModifiedBy(), std::u16string(u"modifier"));
    EXPECT_EQ(opc.getVersion(), std::u16string(u"version"));
    EXPECT_EQ(opc.getRevision(), std::u16string(u"revision"));
    EXPECT_EQ(opc.getKeywords(), keywords);
    EXPECT_FALSE(opc.getSubject());

    // These writes only reach getTitle() if opcProps() hands out the embedded object itself and
    // not a copy.
    properties.opcProps().setSubject(u"subject");
    properties.opcProps().setTitle(u"other title");
    EXPECT_EQ(properties.opcProps().getSubject(), std::u16string(u"subject"));
    EXPECT_EQ(properties.getTitle(), std::u16string(u"other title"));
}

// The five are content type, friendly name, release, KELDAR version and the embedded standard
// properties. A field added to the class needs a line in the loop below.
TEST(CorePropertiesValue, CopiesCarryAllFiveFields) {
    CoreProperties original(u"application/vnd.quillex.keldar.code", u"Code", u"R2047b");
    original.setKELDARVersion(u"1.2.3.456789");
    original.setTitle(u"title");
    CoreProperties copy(original);
    CoreProperties assigned;
    assigned = original;
    // One loop checks the copy-constructed and the assigned value alike; assigned started out
    // empty, so everything in it came from the assignment.
    for (const CoreProperties* p : {&copy, &assigned}) {
        EXPECT_EQ(p->getContentType(), original.getContentType());
        EXPECT_EQ(p->getContentTypeFriendlyName(), original.getContentTypeFriendlyName());
        EXPECT_EQ(p->getKELDARRelease(), original.getKELDARRelease());
        EXPECT_EQ(p->getKELDARVersion(), original.getKELDARVersion());
        EXPECT_EQ(p->opcProps(), original.opcProps());
    }
}

// The expected release is a literal and has to be edited when the current release changes. The
// expected version comes from the library's own constant and follows it, but must still fit the
// version format.
TEST(CorePropertiesCurrentValues, ReleaseAndVersionPassTheirOwnChecks) {
    EXPECT_EQ(CoreProperties::getCurrentKELDARRelease(), u"R2047b");
    EXPECT_TRUE(CoreProperties::isValidKELDARRelease(CoreProperties::getCurrentKELDARRelease()));
    EXPECT_EQ(CoreProperties::getCurrentKELDARVersion(), opc::toString(std::string(libqxopcqxservices_version), true));
    EXPECT_TRUE(CoreProperties::isValidKELDARVersion(CoreProperties::getCurrentKELDARVersion()));
}

TEST(CorePropertiesCurrentValues, CurrentTimeIsAnOrdinaryTime) {
    const ptime now = CoreProperties::getCurrentTime();
    EXPECT_TRUE(CoreProperties::isValidTime(now));
    // Compares with UTC and allows a minute in either direction for a slow run. A local time one
    // hour off would differ by 3600 seconds and fail.
    EXPECT_LE(std::abs((boost::posix_time::microsec_clock::universal_time() - now).total_seconds()), 60);
}

}  // namespace
}  // namespace qxservices
}  // namespace opc
