#pragma once

#include <gtest/gtest.h>

#include <string>

/// Expects that statement throws exactly the class Type (not merely a class derived from
/// it) with exactly the message text.
#define EXPECT_THROW_MESSAGE(statement, Type, text)                                               \
    do {                                                                                          \
        bool qxCaught_ = false;                                                                   \
        try {                                                                                     \
            statement;                                                                            \
        } catch (const Type& qxError_) {                                                          \
            qxCaught_ = true;                                                                     \
            EXPECT_EQ(typeid(qxError_), typeid(Type)) << "threw a class derived from " #Type;    \
            EXPECT_EQ(std::string(qxError_.what()), std::string(text));                           \
        } catch (const std::exception& qxOther_) {                                                \
            ADD_FAILURE() << "expected " #Type ", got " << typeid(qxOther_).name() << ": "        \
                          << qxOther_.what();                                                     \
            qxCaught_ = true;                                                                     \
        }                                                                                         \
        if (!qxCaught_) ADD_FAILURE() << "expected " #Type ", nothing was thrown";               \
    } while (0)
