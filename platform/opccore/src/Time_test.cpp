#include <opc/Text.h>
#include <opc/Time.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using boost::gregorian::date;
using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

const ptime noTime(boost::posix_time::not_a_date_time);

ptime at(int y, int mo, int d, int h, int mi, int s, long us = 0) {
    return ptime(date(static_cast<unsigned short>(y), static_cast<unsigned short>(mo), static_cast<unsigned short>(d)),
                 hours(h) + minutes(mi) + seconds(s) + microseconds(us));
}

struct ReadCase {
    std::u16string text;
    ptime expected;
};

TEST(TimeTest, ReadsEveryLexicalDateTimeForm) {
    const ReadCase cases[] = {
        {u"2024-05-01T12:30:00Z", at(2024, 5, 1, 12, 30, 0)},
        {u"2024-05-01T12:30:00", at(2024, 5, 1, 12, 30, 0)},  // no zone: UTC
        {u"2024-05-01T12:30:00.5Z", at(2024, 5, 1, 12, 30, 0, 500000)},
        {u"2024-05-01T12:30:00.000001Z", at(2024, 5, 1, 12, 30, 0, 1)},
        {u"2024-05-01T12:30:00.1234567890Z", at(2024, 5, 1, 12, 30, 0, 123456)},
        {u"2024-05-01T12:30:00.25", at(2024, 5, 1, 12, 30, 0, 250000)},
        {u"2024-05-01T14:30:00+02:00", at(2024, 5, 1, 12, 30, 0)},
        {u"2024-05-01T00:30:00-01:15", at(2024, 5, 1, 1, 45, 0)},
        {u"2024-05-01T12:30:00.75+00:00", at(2024, 5, 1, 12, 30, 0, 750000)},
        {u"2024-05-01T12:30:00-00:00", at(2024, 5, 1, 12, 30, 0)},
        {u"2024-12-31T23:30:00-01:00", at(2025, 1, 1, 0, 30, 0)},  // the offset crosses a year
        {u"2024-03-01T01:00:00+14:00", at(2024, 2, 29, 11, 0, 0)},
        {u"2024-05-01T24:00:00Z", at(2024, 5, 2, 0, 0, 0)},       // end of day
        {u"2024-05-01T24:00:00.000Z", at(2024, 5, 2, 0, 0, 0)},
        {u"2000-02-29T00:00:00Z", at(2000, 2, 29, 0, 0, 0)},
        {u"1400-01-01T00:00:00Z", at(1400, 1, 1, 0, 0, 0)},
        {u"9999-12-31T23:59:59.999999Z", at(9999, 12, 31, 23, 59, 59, 999999)},
        {u"  2024-05-01T12:30:00Z\n", at(2024, 5, 1, 12, 30, 0)},  // the type collapses white space
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(opc::convertStringToTime(c.text), c.expected) << opc::toASCIIString(c.text);
}

TEST(TimeTest, AnythingElseIsNotADateTime) {
    const std::u16string junk[] = {
        u"",
        u"   ",
        u"junk",
        u"2024-05-01",
        u"12:30:00",
        u"2024-05-01T12:30Z",
        u"2024-05-01T12:30:00ZZ",
        u"2024-05-01T12:30:00Z junk",
        u"2024-05-01 12:30:00Z",
        u"2024-05-01t12:30:00Z",
        u"2024-05-01T12:30:00z",
        u"2024-5-01T12:30:00Z",
        u"24-05-01T12:30:00Z",
        u"02024-05-01T12:30:00Z",
        u"-2024-05-01T12:30:00Z",
        u"+2024-05-01T12:30:00Z",
        u"0000-01-01T00:00:00Z",
        u"12024-05-01T12:30:00Z",  // lexically valid, but beyond what a ptime holds
        u"67560-05-01T12:30:00Z",  // 2024 + 65536: must not wrap round to 2024
        u"1399-12-31T23:59:59Z",
        u"2024-13-01T00:00:00Z",
        u"2024-00-10T00:00:00Z",
        u"2023-02-29T00:00:00Z",
        u"1900-02-29T00:00:00Z",
        u"2024-04-31T00:00:00Z",
        u"2024-05-01T23:60:00Z",
        u"2024-05-01T23:59:60Z",
        u"2024-05-01T25:00:00Z",
        u"2024-05-01T24:00:01Z",
        u"2024-05-01T24:00:00.5Z",
        u"2024-05-01T12:30:00.Z",
        u"2024-05-01T12:30:00+15:00",
        u"2024-05-01T12:30:00+14:01",
        u"2024-05-01T12:30:00+05:60",
        u"2024-05-01T12:30:00+0500",
        u"2024-05-01T12:30:00+05",
        u"9999-12-31T23:00:00-02:00",  // past the last year once in UTC
        u"2024-05-01T12:30:00\u00A0",  // not XML white space
        u"\uFF12\uFF10\uFF12\uFF14-05-01T12:30:00Z",  // full-width digits
        std::u16string(u"2024-05-01T12:30:00Z\0", 21),
    };
    for (const std::u16string& text : junk)
        EXPECT_TRUE(opc::convertStringToTime(text).is_not_a_date_time()) << opc::toASCIIString(text);
}

TEST(TimeTest, WritesUtcWithATrailingZ) {
    EXPECT_EQ(opc::convertTimeToString(at(2024, 5, 1, 12, 30, 0)), u"2024-05-01T12:30:00Z");
    EXPECT_EQ(opc::convertTimeToString(at(2024, 5, 1, 12, 30, 0, 250000)), u"2024-05-01T12:30:00.25Z");
    EXPECT_EQ(opc::convertTimeToString(at(2024, 5, 1, 12, 30, 0, 1)), u"2024-05-01T12:30:00.000001Z");
    EXPECT_EQ(opc::convertTimeToString(at(1400, 1, 1, 0, 0, 0)), u"1400-01-01T00:00:00Z");
    EXPECT_EQ(opc::convertTimeToString(at(9999, 12, 31, 23, 59, 59, 999999)), u"9999-12-31T23:59:59.999999Z");
    EXPECT_EQ(opc::convertTimeToString(at(2024, 10, 9, 8, 7, 6, 100200)), u"2024-10-09T08:07:06.1002Z");
    EXPECT_EQ(opc::convertTimeToString(noTime), u"");
    EXPECT_EQ(opc::convertTimeToString(ptime(boost::posix_time::pos_infin)), u"");
    EXPECT_EQ(opc::convertTimeToString(ptime(boost::posix_time::neg_infin)), u"");
}

TEST(TimeTest, WrittenTimesReadBackEqual) {
    const ptime times[] = {
        at(1970, 1, 1, 0, 0, 0),           at(2024, 2, 29, 23, 59, 59, 999999), at(1400, 1, 1, 0, 0, 0, 1),
        at(9999, 12, 31, 23, 59, 59, 999999), at(2001, 9, 9, 1, 46, 40, 100000), opc::getCurrentTime(),
    };
    for (const ptime& t : times) {
        const std::u16string text = opc::convertTimeToString(t);
        EXPECT_EQ(opc::convertStringToTime(text), t) << opc::toASCIIString(text);
    }
}

TEST(TimeTest, CurrentTimeIsUtc) {
    const std::time_t before = std::time(nullptr);
    const ptime now = opc::getCurrentTime();
    const std::time_t after = std::time(nullptr);
    const auto sinceEpoch = (now - at(1970, 1, 1, 0, 0, 0)).total_seconds();
    EXPECT_GE(sinceEpoch, before);
    EXPECT_LE(sinceEpoch, after);
}

}  // namespace
