/*
 * Checks how the process-wide QxLocale answers for encoding, paper size and units as the locale
 * variables and the explicit default encoding change. The fixture empties that state before a test
 * and restores the variables afterwards, so a test sets just what it needs and then asks
 * QxLocale::global() or builds a converter with an empty name. The two larger tests walk tables in
 * which a null entry means an unset variable. Since environment and singleton belong to the whole
 * process, these tests cannot run on parallel threads.
 */
#include <qf/i18n/Codecvt.h>
#include <qf/i18n/QxLocale.h>

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace qf {
namespace i18n {
namespace {

// SetUp and TearDown pair these names with saved_ by index. A variable that a test sets has to be
// listed here, or its value leaks into later tests; LANGUAGE is here for that reason.
const char* const kVariables[] = {"LC_ALL", "LC_CTYPE", "LANG", "LC_PAPER", "LC_MEASUREMENT", "LANGUAGE"};

/// Clears the locale variables for each test and puts back what the process had.
class QxLocaleEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied before unsetenv, which may invalidate getenv's pointer.
            // boost::none keeps "unset" apart from "set but empty", so TearDown can restore
            // either.
            saved_.push_back(value != nullptr ? boost::optional<std::string>(value) : boost::none);
            ::unsetenv(name);
        }
        // An empty name clears the explicit choice, which would otherwise hide the environment
        // from getDefaultEncoding.
        QxLocale::global().setDefaultEncoding("");
    }

    void TearDown() override {
        for (std::size_t i = 0; i < saved_.size(); ++i) set(kVariables[i], saved_[i] ? saved_[i]->c_str() : nullptr);
        QxLocale::global().setDefaultEncoding("");
    }

    /// Sets a variable, or unsets it for a null value.
    static void set(const char* name, const char* value) {
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }

    static std::string terminalEncoding() {
        return boost::get<std::string>(QxLocale::global().getOption(QxLocale::OptionTerminalEncoding));
    }

private:
    std::vector<boost::optional<std::string>> saved_;
};

// Rows worth noting: "utf8" comes back as spelled, not normalised; an empty LC_ALL gives way to
// LC_CTYPE, while "C" is a real value that wins and yields UTF-8.
TEST_F(QxLocaleEnvironment, DefaultEncodingFollowsTheVariablesAsSetlocaleReadsThem) {
    const struct {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, nullptr, "UTF-8"},
        {nullptr, nullptr, "C", "UTF-8"},
        {nullptr, nullptr, "POSIX", "UTF-8"},
        {nullptr, nullptr, "C.UTF-8", "UTF-8"},
        {nullptr, nullptr, "de_DE.ISO-8859-1", "ISO-8859-1"},
        {nullptr, nullptr, "fr_FR.ISO-8859-15@euro", "ISO-8859-15"},
        {nullptr, nullptr, "sr_RS.UTF-8@latin", "UTF-8"},
        {nullptr, nullptr, "en_US.utf8", "utf8"},
        // A locale that names no codeset and that the system lacks: setlocale would keep
        // the plain locale.
        {nullptr, nullptr, "xx_YY", "UTF-8"},
        {nullptr, nullptr, "de_DE.NO-SUCH-CODESET", "UTF-8"},
        {nullptr, "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "KOI8-R"},
        {nullptr, "", "de_DE.ISO-8859-1", "ISO-8859-1"},
        {"", "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "KOI8-R"},
        {"ja_JP.EUC-JP", "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "EUC-JP"},
        {"C", "ru_RU.KOI8-R", "de_DE.ISO-8859-1", "UTF-8"},
        {nullptr, "POSIX", "de_DE.ISO-8859-1", "UTF-8"},
    };
    // With the variables cleared this is UTF-8, and asking also fills the encoding cache. At the
    // first ISO-8859-1 row the loop therefore asks for UTF-8 and must get false; a stale cache
    // entry would say true.
    std::string previous = QxLocale::global().getDefaultEncoding();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "(unset)") + " LC_CTYPE=" +
                     (c.lcCtype ? c.lcCtype : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)"));
        set("LC_ALL", c.lcAll);
        set("LC_CTYPE", c.lcCtype);
        set("LANG", c.lang);
        // Asked first, while what is kept from the last variables is out of date.
        EXPECT_EQ(QxLocale::global().hasDefaultEncoding(previous), previous == c.expected);
        // The preceding query has cached this row's locale, so this one is answered from the
        // cache.
        EXPECT_TRUE(QxLocale::global().hasDefaultEncoding(c.expected));
        EXPECT_EQ(QxLocale::global().getDefaultEncoding(), c.expected);
        EXPECT_EQ(terminalEncoding(), c.expected);
        previous = c.expected;
    }
    // A variable whose name only begins with one of theirs is another variable.
    set("LC_ALL", nullptr);
    set("LC_CTYPE", nullptr);
    set("LANG", nullptr);
    set("LANGUAGE", "de_DE.ISO-8859-1");
    // The lookup needs "=" right after the name. If "LANG" matched by prefix alone, the value
    // would be read as "AGE=de_DE.ISO-8859-1" and give ISO-8859-1.
    EXPECT_EQ(QxLocale::global().getDefaultEncoding(), "UTF-8");
}

TEST_F(QxLocaleEnvironment, AnExplicitDefaultEncodingWinsOverTheEnvironmentUntilCleared) {
    set("LANG", "de_DE.ISO-8859-1");
    QxLocale::global().setDefaultEncoding("CP1252");
    EXPECT_EQ(QxLocale::global().getDefaultEncoding(), "CP1252");
    EXPECT_TRUE(QxLocale::global().hasDefaultEncoding("CP1252"));
    // An explicit encoding replaces the environment's instead of adding to it, so the one LANG
    // names no longer matches.
    EXPECT_FALSE(QxLocale::global().hasDefaultEncoding("ISO-8859-1"));
    EXPECT_EQ(codecvt_string_to_ustring("", false).encoding(), "CP1252");
    // The terminal's encoding is the environment's, whatever the program chose.
    EXPECT_EQ(terminalEncoding(), "ISO-8859-1");

    QxLocale::global().setDefaultEncoding("");
    EXPECT_EQ(QxLocale::global().getDefaultEncoding(), "ISO-8859-1");
    EXPECT_TRUE(QxLocale::global().hasDefaultEncoding("ISO-8859-1"));
    EXPECT_FALSE(QxLocale::global().hasDefaultEncoding("CP1252"));
    EXPECT_EQ(codecvt_string_to_ustring("", false).encoding(), "ISO-8859-1");
}

TEST_F(QxLocaleEnvironment, TheEmptyConverterNameFollowsTheEnvironment) {
    set("LANG", "de_DE.ISO-8859-1");
    EXPECT_EQ(codecvt_string_to_ustring("", false).convert("\xE9", 1), u"\u00E9");
    set("LANG", "de_DE.UTF-8");
    // Bytes C3 A9 carry the bits 00011 and 101001, together 0xE9. A converter still using
    // ISO-8859-1 would return two characters, U+00C3 and U+00A9.
    EXPECT_EQ(codecvt_string_to_ustring("", false).convert("\xC3\xA9", 2), u"\u00E9");
}

// LC_ALL stays unset because it would override both categories. With LANG en_US and LC_PAPER
// de_DE, paper turns A4 while units stay imperial, so neither category affects the other. Canada
// is in the Letter list but not the imperial one, and a locale without a territory gets A4 and
// metric.
TEST_F(QxLocaleEnvironment, PaperSizeAndUnitsFollowTheirCategories) {
    const struct {
        const char* lang;
        const char* lcPaper;
        const char* lcMeasurement;
        QxLcOptDataCtx::LcPaperSizeType paper;
        QxLcOptDataCtx::LcUnitType units;
    } cases[] = {
        {nullptr, nullptr, nullptr, QxLcOptDataCtx::PaperSizeA4, QxLcOptDataCtx::UnitMetric},
        {"en_US.UTF-8", nullptr, nullptr, QxLcOptDataCtx::PaperSizeLetter, QxLcOptDataCtx::UnitImperial},
        {"de_DE.UTF-8", nullptr, nullptr, QxLcOptDataCtx::PaperSizeA4, QxLcOptDataCtx::UnitMetric},
        {"en_US.UTF-8", "de_DE.UTF-8", nullptr, QxLcOptDataCtx::PaperSizeA4, QxLcOptDataCtx::UnitImperial},
        {"de_DE.UTF-8", nullptr, "en_US", QxLcOptDataCtx::PaperSizeA4, QxLcOptDataCtx::UnitImperial},
        {"en_CA.UTF-8", nullptr, nullptr, QxLcOptDataCtx::PaperSizeLetter, QxLcOptDataCtx::UnitMetric},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lang ? c.lang : "(unset)") + " " + (c.lcPaper ? c.lcPaper : "(unset)") + " " +
                     (c.lcMeasurement ? c.lcMeasurement : "(unset)"));
        set("LANG", c.lang);
        set("LC_PAPER", c.lcPaper);
        set("LC_MEASUREMENT", c.lcMeasurement);
        // boost::get must name the exact enum type held; another type throws boost::bad_get.
        EXPECT_EQ(boost::get<QxLcOptDataCtx::LcPaperSizeType>(QxLocale::global().getOption(QxLocale::OptionPaperSize)),
                  c.paper);
        EXPECT_EQ(boost::get<QxLcOptDataCtx::LcUnitType>(QxLocale::global().getOption(QxLocale::OptionUnits)),
                  c.units);
    }
}

TEST_F(QxLocaleEnvironment, UnknownOptionsAreRejected) {
    // Neither 0 nor 4 matches a case in getOption, so both reach the default branch that throws.
    EXPECT_THROW(QxLocale::global().getOption(0), std::out_of_range);
    EXPECT_THROW(QxLocale::global().getOption(4), std::out_of_range);
    // Only option 1 holds text.
    EXPECT_THROW(boost::get<std::string>(QxLocale::global().getOption(QxLocale::OptionPaperSize)),
                 boost::bad_get);
}

}  // namespace
}  // namespace i18n
}  // namespace qf
