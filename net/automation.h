#pragma once
// A small late-bound object layer: objects are created by program identifier
// from a registry of classes, their members are looked up by name and invoked
// with a list of variant arguments. It exists for the HTTP request object.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/text.h"

namespace tolvik::ole {

using HResult = std::int32_t;
constexpr HResult kOk = 0;
constexpr HResult kUnknownName = static_cast<HResult>(0x80020006);    // DISP_E_UNKNOWNNAME
constexpr HResult kException = static_cast<HResult>(0x80020009);      // DISP_E_EXCEPTION
constexpr HResult kBadParamCount = static_cast<HResult>(0x8002000E);  // DISP_E_BADPARAMCOUNT
constexpr HResult kTypeMismatch = static_cast<HResult>(0x80020005);   // DISP_E_TYPEMISMATCH
constexpr HResult kInvalidClass = static_cast<HResult>(0x800401F3);   // CO_E_CLASSSTRING
constexpr HResult kFail = static_cast<HResult>(0x80004005);           // E_FAIL
constexpr HResult kAbort = static_cast<HResult>(0x80004004);          // E_ABORT

// A value passed to or returned from a member. Strings are Unicode (UTF-8).
struct Variant {
    enum class Type { Empty, Bool, Int, String };
    Type type = Type::Empty;
    bool boolean = false;
    std::int32_t integer = 0;
    std::string string;

    static Variant Of(bool b) { return {Type::Bool, b, 0, {}}; }
    static Variant Of(std::int32_t i) { return {Type::Int, false, i, {}}; }
    static Variant OfString(std::string utf8) { return {Type::String, false, 0, std::move(utf8)}; }
};

enum InvokeKind : unsigned { kMethod = 1, kPropertyGet = 2 };

// What an object tells about a failed call.
struct ErrorInfo {
    std::string source;       // UTF-8
    std::string description;  // UTF-8
    std::string helpFile;
    int helpContext = 0;
    HResult code = kFail;
};

class Dispatch {
public:
    virtual ~Dispatch() = default;
    // Finds the id of a member; names compare without regard to case.
    virtual HResult GetIdOfName(std::string_view name, int& id) = 0;
    // args stand in reverse order, the last argument first.
    virtual HResult Invoke(int id, unsigned kind, std::span<const Variant> args, Variant& result,
                           ErrorInfo& error) = 0;
};

using Factory = std::function<std::unique_ptr<Dispatch>()>;

// Registers a class under a program identifier for as long as the
// registration lives; then the class registered before it, if any, returns.
class Registration {
public:
    Registration(std::string progId, Factory factory);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    std::string progId_;
    Factory previous_;
};

// Creates an object by program identifier; raises EOleSysError when the
// identifier is not registered or the object cannot be created.
std::unique_ptr<Dispatch> CreateOleObject(std::string_view progId);

// Calls a member by name with up to ten arguments (the list ends at the first
// empty one) and returns its result. A call without arguments is made as a
// method and a property read together. Raises EOleError for an unknown name,
// EOleException when the object describes its failure, EAbort when the call
// was given up (kAbort), EOleSysError else.
Variant CallMember(Dispatch& object, std::string_view name, std::span<const Variant> args = {});

}  // namespace tolvik::ole
