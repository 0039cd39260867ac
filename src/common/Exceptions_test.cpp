/*
 * Checks the exceptions through their base class, as a caller would meet them. Each test names the
 * classes of one shape; a helper for that shape rejects the other constructor at compile time,
 * then passes the expected code to expectCarries, which throws, catches and compares. Putting a
 * class under the wrong shape therefore breaks the build instead of failing at run time.
 */
#include <opc/qxservices/Exceptions.h>

#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <type_traits>

namespace {

using namespace opc::qxservices;

// Thrown and caught as opc::Exception, the way callers catch them: the message is what()
// unchanged and the code is the one given, or 0 of the system category.
template <typename E, typename... Args>
void expectCarries(const boost::system::error_code& expected, Args... args) {
    static_assert(std::is_base_of<opc::Exception, E>::value, "every exception derives from opc::Exception");
    static_assert(sizeof(E) == sizeof(opc::Exception), "no exception adds a field");
    try {
        // The pack is either empty or holds one error code, so this one line calls both
        // constructor shapes: E(message) or E(message, code).
        throw E("Could not do it: /a/b", args...);
    } catch (const opc::Exception& error) {
        EXPECT_STREQ(error.what(), "Could not do it: /a/b");
        EXPECT_EQ(error.getErrorCode(), expected);
        EXPECT_EQ(error.getErrorCode().category(), expected.category());
    }
}

template <typename E>
void expectMessageOnly() {
    static_assert(!std::is_constructible<E, std::string, boost::system::error_code>::value,
                  "a message-only exception takes no code");
    expectCarries<E>(boost::system::error_code(0, boost::system::system_category()));
}

// The code goes in twice: first as the expectation, then through the pack as the constructor
// argument.
template <typename E>
void expectMessageAndCode() {
    static_assert(!std::is_constructible<E, std::string>::value, "this exception always takes a code");
    // EACCES is not zero, so a constructor that dropped its argument and used code 0 would fail
    // the comparison.
    const boost::system::error_code code(EACCES, boost::system::system_category());
    expectCarries<E>(code, code);
}

// The list is kept by hand: a new message-only exception is checked only once it is added here.
TEST(ExceptionsTest, MessageOnlyExceptionsCarryCodeZeroOfTheSystemCategory) {
    expectMessageOnly<CouldNotTransformContentType>();
    expectMessageOnly<CouldNotTransformContentData>();
    expectMessageOnly<FileSystemEntryAlreadyExists>();
    expectMessageOnly<FileSystemEntryNotFound>();
    expectMessageOnly<FileSystemEntryHasNoParent>();
    expectMessageOnly<FileSystemEntryMustBeFile>();
    expectMessageOnly<FileSystemEntryMustBeLink>();
    expectMessageOnly<CouldNotConvertFileSystemManifest>();
    expectMessageOnly<InvalidCorePropertyValue>();
    expectMessageOnly<InvalidCoreProperties>();
}

TEST(ExceptionsTest, ExceptionsWithACodePassItOnUnchanged) {
    expectMessageAndCode<CouldNotOpenFile>();
    expectMessageAndCode<CouldNotGetPermissions>();
    expectMessageAndCode<CouldNotGetLastModifiedTime>();
    expectMessageAndCode<CouldNotSetPermissions>();
    expectMessageAndCode<CouldNotSetLastModifiedTime>();
    expectMessageAndCode<CouldNotCreateFile>();
    expectMessageAndCode<CouldNotCreateLink>();
    expectMessageAndCode<CouldNotCreateFolder>();
    expectMessageAndCode<CouldNotCreateDestinationRoot>();
    expectMessageAndCode<CouldNotCreateDestinationParent>();
}

}  // namespace
