// Thread-local storage slots. Freeing a slot clears it in every thread: each value
// remembers the generation of the slot it was stored under.
#include <mutex>
#include <vector>

#include "win/sync.h"

namespace {

constexpr DWORD kSlots = 1088;  // 64 + 1024 expansion slots, as the original

struct Slots {
    std::mutex lock;
    bool used[kSlots] = {};
    // Raised on every allocation and every free; a thread's stored value counts only while its
    // generation matches.
    uint64_t generation[kSlots] = {};
};

Slots& slots() {
    // Allocated once and never freed.
    static Slots* s = new Slots;
    return *s;
}

struct Value {
    uint64_t generation = 0;
    void* value = nullptr;
};
// Each thread's values are indexed by slot and grown on demand by TlsSetValue.
thread_local std::vector<Value> t_values;

bool valid(DWORD index, uint64_t& gen) {
    if (index >= kSlots) return false;
    Slots& s = slots();
    std::lock_guard<std::mutex> g(s.lock);
    gen = s.generation[index];
    return s.used[index];
}

}  // namespace

PRT_EXTERN_C DWORD TlsAlloc() {
    Slots& s = slots();
    std::lock_guard<std::mutex> g(s.lock);
    // The lowest free index is taken.
    for (DWORD i = 0; i < kSlots; ++i) {
        if (!s.used[i]) {
            s.used[i] = true;
            ++s.generation[i];
            return i;
        }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

PRT_EXTERN_C LPVOID TlsGetValue(DWORD index) {
    uint64_t gen;
    if (!valid(index, gen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The error is set to success first so a null value can be told apart from failure. For
    // example, slot 3 allocated at generation 1 gets a value; TlsFree raises it to 2 and a new
    // TlsAlloc to 3, so the old value no longer matches and reads as null.
    if (index >= t_values.size() || t_values[index].generation != gen) return nullptr;
    return t_values[index].value;
}

PRT_EXTERN_C BOOL TlsSetValue(DWORD index, LPVOID value) {
    uint64_t gen;
    if (!valid(index, gen)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Grows to index + 1; the new entries have generation 0, which matches no allocated slot.
    if (index >= t_values.size()) t_values.resize(index + 1);
    t_values[index] = Value{gen, value};
    return TRUE;
}

PRT_EXTERN_C BOOL TlsFree(DWORD index) {
    Slots& s = slots();
    std::lock_guard<std::mutex> g(s.lock);
    if (index >= kSlots || !s.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.used[index] = false;
    ++s.generation[index];
    return TRUE;
}
