/*
 * Checks that message and code survive a throw caught as std::runtime_error, and that an omitted
 * code gets its default.
 */
#include <opc/Exception.h>

#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace {

TEST(ExceptionTest, CarriesItsMessageAndCode) {
    try {
        throw opc::Exception("Could not open: /a", boost::system::error_code(ENOENT, boost::system::system_category()));
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not open: /a");
        // A reference cast throws std::bad_cast on a mismatch, which fails the test.
        const auto& ours = dynamic_cast<const opc::Exception&>(error);
        EXPECT_EQ(ours.getErrorCode().value(), ENOENT);
        EXPECT_EQ(ours.getErrorCode().category(), boost::system::system_category());
    }
    // Without a code: 0 of the system category, which callers test against.
    const opc::Exception plain("plain");
    // Equality of error codes compares category as well as value, so 0 of another category would
    // fail here.
    EXPECT_EQ(plain.getErrorCode(), boost::system::error_code(0, boost::system::system_category()));
}

}  // namespace
