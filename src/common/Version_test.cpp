/*
 * Checks the shape of the linked version and date texts, and that both version names hold one
 * address.
 */
#include <opc/qxservices/Version.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

TEST(BuildInfo, VersionHasKeldarFormat) {
    // regex_match must cover the whole text, so 1.2.3.123456 passes and 1.2.10.123456 fails.
    EXPECT_TRUE(std::regex_match(std::string(_libqxopcqxservices_version), std::regex(R"(\d\.\d\.\d\.\d{6,})")))
        << _libqxopcqxservices_version;
    // Both names point to the one text.
    EXPECT_EQ(static_cast<const void*>(_libqxopcqxservices_version),
              static_cast<const void*>(libqxopcqxservices_version));
}

TEST(BuildInfo, BuildDateIsIso8601) {
    EXPECT_TRUE(std::regex_match(std::string(_libqxopcqxservices_build_date),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
        << _libqxopcqxservices_build_date;
}
