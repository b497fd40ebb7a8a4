// IPmcPtrArray: an owning array of element pointers that grows by doubling.
#include <cstdlib>
#include <cstring>
#include <new>

#include "pmc_iftable.h"

namespace {

// Element pointers live in a realloc'd block. Each element is passed to free_, when set, on
// removal, clear or release, so with a free function the array owns its elements.
class CPmcPtrArray final : public IPmcPtrArray {
public:
    explicit CPmcPtrArray(PmcElementFree free_element) : free_(free_element) {}
    CPmcPtrArray(const CPmcPtrArray&) = delete;
    CPmcPtrArray& operator=(const CPmcPtrArray&) = delete;

    // The destructor is private, so release is the only way to destroy the array; it frees
    // elements last first, then the block.
    void release() override {
        clear();
        std::free(items_);
        delete this;
    }
    bool is_empty() override { return count_ == 0; }
    uint32_t count() override { return count_; }
    void* at(uint32_t index) override { return index < count_ ? items_[index] : nullptr; }
    void* first() override { return at(0); }
    void clear() override {
        while (count_) remove_last();
    }
    void remove_last() override {
        if (!count_) return;
        void* e = items_[--count_];
        if (free_) free_(e);
    }
    int32_t append(void* element) override {
        // A null element is ignored yet still answers 0, and count does not grow.
        if (!element) return 0;
        if (count_ == capacity_) {
            // Capacity goes 0, 1, 2, 4 and so on. When doubling would wrap 32 bits, grown drops
            // below capacity_ and -3 is returned. A failed realloc keeps the old block and its
            // elements.
            uint32_t grown = capacity_ ? capacity_ * 2 : 1;
            if (grown < capacity_) return -3;
            void* p = std::realloc(items_, static_cast<size_t>(grown) * sizeof(void*));
            if (!p) return -3;
            items_ = static_cast<void**>(p);
            capacity_ = grown;
        }
        items_[count_++] = element;
        return 0;
    }

private:
    ~CPmcPtrArray() = default;
    PmcElementFree free_;
    void** items_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

}  // namespace

IPmcPtrArray* pmc_create_ptr_array(PmcElementFree free_element, int32_t* err) {
    auto* a = new (std::nothrow) CPmcPtrArray(free_element);
    if (err) *err = a ? 0 : -3;
    return a;
}

// Copies length bytes into a zero-filled block of length + 1, so the text always ends in a zero,
// and a null description leaves it empty. Free the entry with pmc_free_interface_entry.
PmcInterfaceEntry* pmc_new_interface_entry(const uint8_t* description, uint32_t length, uint32_t index,
                                           uint32_t type) {
    auto* e = static_cast<PmcInterfaceEntry*>(std::calloc(1, sizeof(PmcInterfaceEntry)));
    if (!e) return nullptr;
    e->description = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (!e->description) {
        std::free(e);
        return nullptr;
    }
    if (length && description) std::memcpy(e->description, description, length);
    e->index = index;
    e->type = type;
    return e;
}

void pmc_free_interface_entry(void* entry) {
    auto* e = static_cast<PmcInterfaceEntry*>(entry);
    if (!e) return;
    std::free(e->description);
    std::free(e);
}

void pmc_free_plain_entry(void* entry) { std::free(entry); }
