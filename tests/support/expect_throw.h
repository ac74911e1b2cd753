#pragma once
// EXPECT_THROW_MSG(statement, expected_type, message): the statement throws
// exactly expected_type (a type derived from it fails: in Tolvik's exception
// family the subtype is part of what a caller learns) with message, a Text in
// the ANSI code page. A failure shows both messages as UTF-8 and as bytes.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"

namespace testsupport {

inline std::string TypeName(const std::type_info& type) {
    int status = 0;
    // With a null buffer the demangler allocates the name with malloc, hence free as the deleter.
    // The result is copied into a std::string before the buffer goes.
    const std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                           &std::free);
    return status == 0 && name ? name.get() : type.name();
}

inline ::testing::AssertionResult ThrownAsExpected(const tolvik::Exception& thrown, const std::type_info& type,
                                                   const tolvik::Text& message) {
    // The macro's handler also catches types derived from expected_type, so the exact match rests
    // on typeid here.
    if (typeid(thrown) != type)
        return ::testing::AssertionFailure() << "throws " << TypeName(typeid(thrown)) << ", expected exactly "
                                             << TypeName(type) << " (message: " << tolvik::AnsiToUtf8(thrown.Message())
                                             << ")";
    // Different bytes can look alike once converted to UTF-8, which is why the raw bytes are
    // printed too.
    if (thrown.Message() != message)
        return ::testing::AssertionFailure()
               << "throws " << TypeName(type) << " with the wrong message\n  actual: "
               << tolvik::AnsiToUtf8(thrown.Message()) << "\nexpected: " << tolvik::AnsiToUtf8(message)
               << "\n  actual bytes: " << ::testing::PrintToString(thrown.Message())
               << "\nexpected bytes: " << ::testing::PrintToString(message);
    return ::testing::AssertionSuccess();
}

}  // namespace testsupport

// The handler for expected_type must stand first, or the one for std::exception could take its
// objects. The message is evaluated only once expected_type was caught. A comma outside
// parentheses in the statement would split the macro's arguments.
#define EXPECT_THROW_MSG(statement, expected_type, message)                                            \
    do {                                                                                               \
        try {                                                                                          \
            statement;                                                                                 \
            ADD_FAILURE() << #statement " throws nothing, expected " #expected_type;                   \
        } catch (const expected_type& thrown_) {                                                       \
            EXPECT_TRUE(::testsupport::ThrownAsExpected(thrown_, typeid(expected_type), (message)))    \
                << #statement;                                                                         \
        } catch (const std::exception& other_) {                                                       \
            ADD_FAILURE() << #statement " throws " << ::testsupport::TypeName(typeid(other_)) << " ("  \
                          << other_.what() << "), expected " #expected_type;                           \
        }                                                                                              \
    } while (false)
