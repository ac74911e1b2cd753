/*
 * Registers a fake automation class, drives it through CreateOleObject and CallMember, and checks
 * what reached it and which exception came back. The fake keeps its last call in static fields,
 * because the tests hold the object only through the Dispatch interface. A Registration has to be
 * alive while its class is created, so each test declares one first and lets it end with the
 * scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/exceptions.h"
#include "net/automation.h"
#include "support/expect_throw.h"
#include "support/sjis.h"

using namespace tolvik;
using namespace tolvik::ole;

namespace {

// Constructors and destructors of Recorder balance this count, so a value other than zero after a
// scope means an object leaked or was destroyed twice.
int live = 0;

// Remembers how it was called; "Fail" fails with a description.
struct Recorder final : Dispatch {
    Recorder() { ++live; }
    ~Recorder() override { --live; }
    // These outlive the object and keep their values until the next Invoke, so read them right
    // after the call they belong to.
    static inline unsigned lastKind = 0;
    static inline std::vector<Variant> lastArgs;

    // The fake itself lists the spellings of Echo it takes. The class name, which the tests also
    // vary in case, is matched outside it.
    HResult GetIdOfName(std::string_view name, int& id) override {
        if (name == "Echo" || name == "ECHO" || name == "echo") id = 1;
        else if (name == "Fail") id = 2;
        else if (name == "Broken") id = 3;
        else return kUnknownName;
        return kOk;
    }
    HResult Invoke(int id, unsigned kind, std::span<const Variant> args, Variant& result, ErrorInfo& error) override {
        lastKind = kind;
        lastArgs.assign(args.begin(), args.end());
        if (id == 2) {
            // The description ends in a line break on purpose: the test expects the message
            // without it.
            error = {"Recorder", "それは失敗しました\r\n", "help.chm", 42, static_cast<HResult>(0x80070005)};
            return kException;
        }
        // No ErrorInfo is filled in here, so the caller has only the code to build its message
        // from.
        if (id == 3) return static_cast<HResult>(0x8007000E);
        // Returning the argument count lets a test see how many arguments survived the call.
        result = Variant::Of(static_cast<std::int32_t>(args.size()));
        return kOk;
    }
};

std::string Strings(const std::vector<Variant>& args) {
    std::string out;
    for (const Variant& v : args) out += v.string;
    return out;
}

}  // namespace

TEST(Automation, ArgumentsTravelReversedAndEndAtTheFirstEmptyOne) {
    Registration registration("Tolvik.Test.Recorder", [] { return std::make_unique<Recorder>(); });
    auto object = CreateOleObject("tolvik.test.RECORDER");
    const Variant three[] = {Variant::OfString("a"), Variant::OfString("b"), Variant::OfString("c")};
    EXPECT_EQ(CallMember(*object, "echo", three).integer, 3) << "names compare without case";
    EXPECT_EQ(Strings(Recorder::lastArgs), "cba");
    EXPECT_EQ(Recorder::lastKind, kMethod);

    // The empty value at index 1 ends the list: "a" arrives, "c" is dropped, and the count is 1.
    const Variant gap[] = {Variant::OfString("a"), Variant(), Variant::OfString("c")};
    EXPECT_EQ(CallMember(*object, "Echo", gap).integer, 1);

    // Of the twelve letters a to l only the first ten arrive, so reversed they run from j to a,
    // and k and l are lost.
    std::vector<Variant> twelve;
    for (char c = 'a'; c < 'a' + 12; ++c) twelve.push_back(Variant::OfString(std::string(1, c)));
    EXPECT_EQ(CallMember(*object, "Echo", twelve).integer, 10);
    EXPECT_EQ(Strings(Recorder::lastArgs), "jihgfedcba");

    EXPECT_EQ(CallMember(*object, "Echo").integer, 0);
    EXPECT_EQ(Recorder::lastKind, kMethod | kPropertyGet) << "no arguments: method and property read";
}

TEST(Automation, FailuresRaiseTheirOwnExceptionTypes) {
    Registration registration("Tolvik.Test.Recorder", [] { return std::make_unique<Recorder>(); });
    {
        auto object = CreateOleObject("Tolvik.Test.Recorder");
        EXPECT_THROW_MSG(CallMember(*object, "Nope"), EOleError,
                         Sjis("ﾒｿｯﾄﾞ 'Nope' はｵｰﾄﾒｰｼｮﾝ ｵﾌﾞｼﾞｪｸﾄでｻﾎﾟｰﾄしていません"));
        EXPECT_THROW_MSG(CallMember(*object, "Fail"), EOleException, Sjis("それは失敗しました"));
        // A second call is needed because the macro above checks just type and message. If nothing
        // were thrown these checks would be skipped, but the line above would already have failed.
        try {
            CallMember(*object, "Fail");
        } catch (const EOleException& e) {  // what the description carries besides the message
            EXPECT_EQ(e.Source(), "Recorder");
            EXPECT_EQ(e.HelpFile(), "help.chm");
            EXPECT_EQ(e.HelpContext(), 42);
            EXPECT_EQ(e.ErrorCode(), static_cast<HResult>(0x80070005));
        }
        EXPECT_THROW_MSG(CallMember(*object, "Broken"), EOleSysError, Sjis("OLE ｴﾗｰ 8007000e"));
    }
    // The object went out of scope with the block above, and the failed calls must not have kept
    // it alive.
    EXPECT_EQ(live, 0);
    EXPECT_THROW_MSG(CreateOleObject("No.Such.Class"), EOleSysError, Sjis("OLE ｴﾗｰ 800401f3"));
}

TEST(Automation, ARegistrationRestoresTheClassItReplaced) {
    Registration outer("Tolvik.Test.Recorder", [] { return std::make_unique<Recorder>(); });
    {
        // While this one lives it hides the outer factory. Its null result must raise an error,
        // and its end must bring the outer factory back.
        Registration inner("Tolvik.Test.Recorder", [] { return std::unique_ptr<Dispatch>(); });
        EXPECT_THROW(CreateOleObject("Tolvik.Test.Recorder"), EOleSysError) << "a factory that makes nothing";
    }
    EXPECT_NE(CreateOleObject("Tolvik.Test.Recorder"), nullptr);
}
