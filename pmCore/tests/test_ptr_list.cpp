/*
 * Tests for CPmcPtrList, which owns its elements through a handler: by default the list releases
 * every element it drops, and a borrowing handler releases none. Iteration goes through an
 * iterator made by create_iterator, read with get_current, advanced with move_next and freed with
 * release_iterator. detach_current takes an element out without releasing it and leaves the
 * iterator on the next element. A log of released values shows which elements the list destroyed
 * and in what order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pmc_ptr_list.h"
#include "pms_pdu.h"

namespace {

// Pushes its value onto the shared log when released and then deletes itself, so every release
// leaves one entry in the log, in call order.
struct Item {
    explicit Item(int v, std::vector<int>* log) : value(v), released(log) {}
    void release() {
        released->push_back(value);
        delete this;
    }
    int value;
    std::vector<int>* released;
};

// Walks the whole list with a fresh iterator, stopping when get_current returns null at the end,
// and frees the iterator so none outlives the call.
std::vector<int> values(CPmcPtrList<Item>& list) {
    std::vector<int> out;
    IPmcPtrListIterator* it = list.create_iterator(nullptr);
    for (Item* i; (i = list.get_current(it)) != nullptr; list.move_next(it)) out.push_back(i->value);
    list.release_iterator(it);
    return out;
}

}  // namespace

TEST(PtrList, PushRemoveAndOrder) {
    std::vector<int> released;
    // Made with new because the test ends it with release(), which must also release the elements
    // still held, here item 4.
    auto* list = new CPmcPtrList<Item>;
    EXPECT_EQ(list->push_back(new Item(2, &released)), 0);
    EXPECT_EQ(list->push_front(new Item(1, &released)), 0);
    EXPECT_EQ(list->push_back(new Item(3, &released)), 0);
    // A null element is refused with -2 and not counted, so the count stays 3.
    EXPECT_EQ(list->push_back(nullptr), -2);
    EXPECT_EQ(list->count(), 3u);
    EXPECT_EQ(values(*list), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list->remove_front(), 0);
    EXPECT_EQ(list->remove_back(), 0);
    // The front is released before the back, so the log reads 1 then 3.
    EXPECT_EQ(released, (std::vector<int>{1, 3}));
    EXPECT_EQ(values(*list), (std::vector<int>{2}));
    list->clear();
    // Removing from an empty list is not an error and still returns 0.
    EXPECT_EQ(list->remove_front(), 0);
    EXPECT_EQ(list->remove_back(), 0);
    EXPECT_EQ(list->count(), 0u);
    list->push_back(new Item(4, &released));
    list->release();
    // Item 2 was released by clear and item 4 by the list's own release, after 1 and 3.
    EXPECT_EQ(released, (std::vector<int>{1, 3, 2, 4}));
}

TEST(PtrList, DetachCurrentHandsTheElementOver) {
    std::vector<int> released;
    CPmcPtrList<Item> list;
    for (int i = 1; i <= 3; ++i) list.push_back(new Item(i, &released));
    IPmcPtrListIterator* it = list.create_iterator(nullptr);
    list.move_next(it);
    Item* second = list.get_current(it);
    // The detached element leaves the list but is not released; the log stays empty and the caller
    // must release it.
    list.detach_current(it);
    EXPECT_EQ(list.get_current(it)->value, 3);
    EXPECT_EQ(list.count(), 2u);
    EXPECT_TRUE(released.empty());
    EXPECT_EQ(second->value, 2);
    second->release();

    // Past the last element get_current gives null, and detaching there changes nothing.
    list.move_next(it);
    EXPECT_EQ(list.get_current(it), nullptr);
    list.move_next(it);
    EXPECT_EQ(list.get_current(it), nullptr) << "move_next at the end stays there";
    list.detach_current(it);
    EXPECT_EQ(list.count(), 2u);

    list.clear();
    list.rewind_iterator(it);
    EXPECT_EQ(list.get_current(it), nullptr);
    // A null iterator is accepted by rewind, get_current and release_iterator.
    list.rewind_iterator(nullptr);
    EXPECT_EQ(list.get_current(nullptr), nullptr);
    list.release_iterator(it);
    list.release_iterator(nullptr);
}

TEST(PtrList, BorrowingHandlerReleasesNothing) {
    std::vector<int> released;
    Item a(1, &released);
    {
        // Item a lives on the stack, so a handler that released it would delete stack memory; the
        // empty log shows clear and the list's destructor left it alone.
        CPmcPtrList<Item> list(CPmcBorrowingHandler<Item>::instance());
        list.push_back(&a);
        list.clear();
        list.push_back(&a);
    }
    EXPECT_TRUE(released.empty());
}

// pms_create_pdu_list gives a list that destroys its PDUs on clear and on release.
TEST(PtrList, PduListDestroysItsPdus) {
    IPmcPtrList<IPmsPdu>* list = pms_create_pdu_list(nullptr);
    ASSERT_NE(list, nullptr);
    list->push_back(create_pdu(nullptr));
    list->push_back(create_pdu(nullptr));
    EXPECT_EQ(list->count(), 2u);
    list->clear();  // under ASan, a leak here fails the run
    list->push_back(create_pdu(nullptr));
    list->release();
}
