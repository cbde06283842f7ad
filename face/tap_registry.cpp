/*
 * Gives taps numeric tokens in a fixed table and runs a caller's function on the tap a token
 * names. One mutex covers registration, removal and the whole of that call, so a tap cannot be
 * unregistered while in use. Token 0 marks a free entry and a failed registration.
 */
#include "tap_registry.h"

#include <mutex>

namespace orbasil {

namespace {

struct Entry {
    std::uint64_t token = 0;
    FaceTap* tap = nullptr;
};

// Enough for every VST3 instance a session holds with its editor open.
constexpr int kEntries = 512;

struct Registry {
    std::mutex lock;
    std::uint64_t next = 1;
    Entry entries[kEntries];
};

Registry& registry() noexcept
{
    static Registry r;
    return r;
}

} // namespace

std::uint64_t TapRegister(FaceTap& tap) noexcept
{
    Registry& r = registry();
    try {
        const std::lock_guard<std::mutex> hold(r.lock);
        for (Entry& e : r.entries)
            if (e.token == 0) {
                // Tokens count upwards, so an old token does not match a reused entry: after token
                // 1 is removed, its slot may hold token 2.
                e.token = r.next++;
                e.tap = &tap;
                return e.token;
            }
    } catch (...) {
    }
    return 0;
}

void TapUnregister(std::uint64_t token) noexcept
{
    if (token == 0) return;
    Registry& r = registry();
    try {
        const std::lock_guard<std::mutex> hold(r.lock);
        for (Entry& e : r.entries)
            if (e.token == token) e = Entry{};
    } catch (...) {
    }
}

bool TapUse(std::uint64_t token, void (*use)(FaceTap&, void*), void* context) noexcept
{
    if (token == 0 || !use) return false;
    Registry& r = registry();
    try {
        const std::lock_guard<std::mutex> hold(r.lock);
        for (Entry& e : r.entries)
            if (e.token == token) {
                // Runs with the lock held, so use must not call back into the registry: std::mutex
                // is not recursive.
                use(*e.tap, context);
                return true;
            }
    } catch (...) {
    }
    return false;
}

} // namespace orbasil
