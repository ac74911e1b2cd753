/*
 * Keeps a process-wide table from lower-cased program identifiers to factories, and makes
 * late-bound calls on the objects they build. A Registration puts its factory in the table and,
 * when it ends, restores the one it displaced; CreateOleObject looks a factory up and runs it.
 * CallMember resolves a name to an id, invokes it and turns failure codes into exceptions. One
 * mutex guards the table, not the objects.
 */
#include "net/automation.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "core/base/exceptions.h"
#include "core/encoding/codepage.h"

namespace tolvik::ole {
namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Built on first use, so a Registration with static storage finds it ready whichever source file
// initialises first.
std::map<std::string, Factory, std::less<>>& Registry() {
    static std::map<std::string, Factory, std::less<>> registry;
    return registry;
}

[[noreturn]] void RaiseSysError(HResult code) {
    char text[32];
    // The unsigned cast prints a negative code as its eight hex digits: kFail gives 80004005.
    std::snprintf(text, sizeof text, "%.8x", static_cast<unsigned>(code));
    throw EOleSysError(Utf8ToAnsi("OLE ｴﾗｰ ") + text, code);
}

}  // namespace

Registration::Registration(std::string progId, Factory factory) : progId_(AsciiLower(progId)) {
    std::lock_guard guard(RegistryLock());
    Factory& slot = Registry()[progId_];
    // A new identifier gets an empty slot here, which later tells the destructor to erase the
    // entry. Registrations of one identifier must end in reverse order.
    previous_ = std::move(slot);
    slot = std::move(factory);
}

Registration::~Registration() {
    std::lock_guard guard(RegistryLock());
    if (previous_)
        Registry()[progId_] = std::move(previous_);
    else
        Registry().erase(progId_);
}

std::unique_ptr<Dispatch> CreateOleObject(std::string_view progId) {
    Factory factory;
    {
        std::lock_guard guard(RegistryLock());
        const auto it = Registry().find(AsciiLower(progId));
        if (it == Registry().end()) RaiseSysError(kInvalidClass);
        // Copied so that the factory runs after the lock is released; one that used the registry
        // itself would otherwise deadlock.
        factory = it->second;
    }
    std::unique_ptr<Dispatch> object = factory();
    if (!object) RaiseSysError(kFail);
    return object;
}

Variant CallMember(Dispatch& object, std::string_view name, std::span<const Variant> args) {
    int id = 0;
    const HResult found = object.GetIdOfName(name, id);
    if (found == kUnknownName) {
        static const Text format = Utf8ToAnsi("ﾒｿｯﾄﾞ '%s' はｵｰﾄﾒｰｼｮﾝ ｵﾌﾞｼﾞｪｸﾄでｻﾎﾟｰﾄしていません");
        Text message = format;
        message.replace(message.find("%s"), 2, Utf8ToAnsi(name));
        throw EOleError(std::move(message));
    }
    if (found != kOk) RaiseSysError(found);

    std::vector<Variant> reversed;
    // first() needs a count within the span, hence the min. Arguments 1, Empty, 2 pass only 1.
    for (const Variant& arg : args.first(std::min<std::size_t>(args.size(), 10))) {
        if (arg.type == Variant::Type::Empty) break;
        reversed.push_back(arg);
    }
    std::reverse(reversed.begin(), reversed.end());
    const unsigned kind = reversed.empty() ? kMethod | kPropertyGet : kMethod;

    Variant result;
    ErrorInfo error;
    const HResult hr = object.Invoke(id, kind, reversed, result, error);
    if (hr == kException) {
        std::string description = error.description;
        while (!description.empty() && (description.back() == '\r' || description.back() == '\n'))
            description.pop_back();
        throw EOleException(Utf8ToAnsi(description), error.code, Utf8ToAnsi(error.source), error.helpFile,
                            error.helpContext);
    }
    if (hr == kAbort) throw EAbort();
    if (hr != kOk) RaiseSysError(hr);
    return result;
}

}  // namespace tolvik::ole
