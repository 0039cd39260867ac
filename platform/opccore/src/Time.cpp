#include <opc/Time.h>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <exception>

namespace opc {
namespace {

using boost::posix_time::ptime;

// A cursor over ASCII text; any other code unit stops every reader.
class Scanner {
public:
    explicit Scanner(const std::u16string& text) : text_(text) {}

    bool atEnd() const { return pos_ == text_.size(); }
    bool peek(char16_t c) const { return !atEnd() && text_[pos_] == c; }
    bool take(char16_t c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    bool peekDigit() const { return !atEnd() && text_[pos_] >= u'0' && text_[pos_] <= u'9'; }

    // Exactly n digits.
    bool digits(int n, int& value) {
        value = 0;
        for (int i = 0; i < n; ++i) {
            if (!peekDigit()) return false;
            value = value * 10 + (text_[pos_++] - u'0');
        }
        return true;
    }

    // Every digit from here: the value of the first `keep`, how many there were, and whether
    // any of them is not 0.
    void allDigits(std::uint64_t& value, int& count, bool& nonZero, int keep) {
        value = 0;
        count = 0;
        nonZero = false;
        while (peekDigit()) {
            const int digit = text_[pos_] - u'0';
            if (count < keep) value = value * 10 + static_cast<std::uint64_t>(digit);
            nonZero = nonZero || digit != 0;
            ++count;
            ++pos_;
        }
    }

    void skipXmlSpace() {
        while (!atEnd() && (text_[pos_] == u' ' || text_[pos_] == u'\t' || text_[pos_] == u'\r' || text_[pos_] == u'\n'))
            ++pos_;
    }

private:
    const std::u16string& text_;
    std::size_t pos_ = 0;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::int64_t micros = 0;
    bool fractionIsZero = true;
    int offsetMinutes = 0;
};

bool readYear(Scanner& in, int& year) {
    // Negative years and years past 9999 are lexically valid but no ptime holds them;
    // both come out as not_a_date_time like other unrepresentable values.
    if (in.peek(u'-')) return false;
    const bool leadingZero = in.peek(u'0');
    std::uint64_t value = 0;
    int count = 0;
    bool nonZero = false;
    in.allDigits(value, count, nonZero, 9);
    // More than four digits may not begin with 0.
    if (count < 4 || count > 9 || (count > 4 && leadingZero)) return false;
    year = static_cast<int>(value);
    return true;
}

bool readFields(Scanner& in, Fields& f) {
    if (!readYear(in, f.year)) return false;
    if (!in.take(u'-') || !in.digits(2, f.month) || !in.take(u'-') || !in.digits(2, f.day)) return false;
    if (!in.take(u'T') || !in.digits(2, f.hour) || !in.take(u':') || !in.digits(2, f.minute) || !in.take(u':') ||
        !in.digits(2, f.second))
        return false;
    if (in.take(u'.')) {
        std::uint64_t value = 0;
        int count = 0;
        bool nonZero = false;
        // Digits beyond the microsecond are dropped: a ptime holds no more.
        in.allDigits(value, count, nonZero, 6);
        if (count == 0) return false;
        for (int kept = count; kept < 6; ++kept) value *= 10;
        f.micros = static_cast<std::int64_t>(value);
        f.fractionIsZero = !nonZero;
    }
    if (in.take(u'Z')) return true;
    const bool plus = in.peek(u'+');
    if (plus || in.peek(u'-')) {
        in.take(plus ? u'+' : u'-');
        int hh = 0, mm = 0;
        if (!in.digits(2, hh) || !in.take(u':') || !in.digits(2, mm)) return false;
        if (hh > 14 || mm > 59 || (hh == 14 && mm != 0)) return false;
        f.offsetMinutes = (plus ? 1 : -1) * (hh * 60 + mm);
    }
    return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

bool fieldsInRange(const Fields& f) {
    // Years a ptime cannot hold are refused here, before they are narrowed for the date type.
    if (f.year < 1400 || f.year > 9999) return false;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > daysInMonth(f.year, f.month)) return false;
    if (f.hour == 24) return f.minute == 0 && f.second == 0 && f.fractionIsZero;
    return f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

}  // namespace

ptime getCurrentTime() { return boost::posix_time::microsec_clock::universal_time(); }

std::u16string convertTimeToString(const ptime& time) {
    if (time.is_special()) return std::u16string();
    const boost::gregorian::date date = time.date();
    const boost::posix_time::time_duration clock = time.time_of_day();
    // Written digit by digit: every manifest entry carries a time, and the fields have fixed
    // widths (a ptime's years have four digits).
    char16_t text[32];
    char16_t* at = text;
    auto put = [&at](unsigned value, int digits, char16_t after) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char16_t>(u'0' + value % 10);
        at += digits;
        if (after) *at++ = after;
    };
    put(static_cast<unsigned>(date.year()), 4, u'-');
    put(static_cast<unsigned>(date.month()), 2, u'-');
    put(static_cast<unsigned>(date.day()), 2, u'T');
    put(static_cast<unsigned>(clock.hours()), 2, u':');
    put(static_cast<unsigned>(clock.minutes()), 2, u':');
    put(static_cast<unsigned>(clock.seconds()), 2, 0);
    const std::int64_t micros = clock.total_microseconds() % 1000000;
    if (micros != 0) {
        *at++ = u'.';
        put(static_cast<unsigned>(micros), 6, 0);
        while (at[-1] == u'0') --at;
    }
    *at++ = u'Z';
    return std::u16string(text, at);
}

ptime convertStringToTime(const std::u16string& text) {
    Scanner in(text);
    // The schema type collapses white space, so a validated attribute may still carry it.
    in.skipXmlSpace();
    Fields f;
    if (!readFields(in, f)) return ptime(boost::posix_time::not_a_date_time);
    in.skipXmlSpace();
    if (!in.atEnd() || !fieldsInRange(f)) return ptime(boost::posix_time::not_a_date_time);
    try {
        const boost::gregorian::date date(static_cast<unsigned short>(f.year), static_cast<unsigned short>(f.month),
                                          static_cast<unsigned short>(f.day));
        const ptime local = ptime(date, boost::posix_time::hours(f.hour) + boost::posix_time::minutes(f.minute) +
                                            boost::posix_time::seconds(f.second) +
                                            boost::posix_time::microseconds(f.micros));
        const ptime utc = local - boost::posix_time::minutes(f.offsetMinutes);
        // Shifting to UTC may leave the years a ptime holds.
        if (utc.is_special() || utc.date().year() < 1400 || utc.date().year() > 9999)
            return ptime(boost::posix_time::not_a_date_time);
        return utc;
    } catch (const std::exception&) {
        return ptime(boost::posix_time::not_a_date_time);
    }
}

}  // namespace opc
