// IPmcPtrList<T>: the library's ordered list of owned objects with iterators.
#pragma once

#include <cstdint>
#include <new>

// Iterator over a pointer list: slot 0 release, slot 1 destructor.
class IPmcPtrListIterator {
public:
    virtual void release() = 0;
    // CPmcPtrListIterator deletes itself only when bit 0 of flags is set, so destroy(0) leaves the
    // object alive.
    virtual void destroy(uint32_t flags) = 0;

protected:
    // The destructor is protected and non-virtual, so an iterator cannot be deleted through this
    // interface; it ends through release or destroy.
    ~IPmcPtrListIterator() = default;
};

// Decides what happens to an element when it is put in and when it is removed.
template <class T>
class IPmcPtrElementHandler {
public:
    // Whatever retain returns is what the list stores; when it returns null, insert_after fails
    // with -3 and adds no node.
    virtual T* retain(T* element) = 0;
    virtual void release(T* element) = 0;

protected:
    ~IPmcPtrElementHandler() = default;
};

template <class T>
class IPmcPtrList {
public:
    virtual int32_t push_front(T* element) = 0;                           // 0
    virtual int32_t push_back(T* element) = 0;                            // 1
    virtual int32_t remove_front() = 0;                                   // 2
    virtual int32_t remove_back() = 0;                                    // 3
    virtual int32_t clear() = 0;                                          // 4
    virtual uint32_t count() = 0;                                         // 5
    virtual IPmcPtrListIterator* create_iterator(int32_t* err) = 0;       // 6
    virtual void rewind_iterator(IPmcPtrListIterator* it) = 0;            // 7
    virtual void release_iterator(IPmcPtrListIterator* it) = 0;           // 8
    virtual T* get_current(IPmcPtrListIterator* it) = 0;                  // 9
    virtual IPmcPtrListIterator* move_next(IPmcPtrListIterator* it) = 0;  // 10
    // Unlinks the current node without calling the handler's release, so the caller takes over the
    // element; the iterator moves on to the following node.
    virtual void detach_current(IPmcPtrListIterator* it) = 0;             // 11
    virtual IPmcPtrElementHandler<T>* get_object() = 0;                   // 12
    virtual void release() = 0;                                           // 13

protected:
    ~IPmcPtrList() = default;
};

// Keeps the element as given and calls its release when it leaves the list.
template <class T>
class CPmcOwningHandler final : public IPmcPtrElementHandler<T> {
public:
    T* retain(T* element) override { return element; }
    void release(T* element) override {
        if (element) element->release();
    }
    // A function-local static gives one shared handler per element type, and every list built with
    // the default constructor argument uses it.
    static CPmcOwningHandler* instance() {
        static CPmcOwningHandler handler;
        return &handler;
    }
};

// Neither retains nor releases anything (lists of static objects).
template <class T>
class CPmcBorrowingHandler final : public IPmcPtrElementHandler<T> {
public:
    T* retain(T* element) override { return element; }
    void release(T*) override {}
    static CPmcBorrowingHandler* instance() {
        static CPmcBorrowingHandler handler;
        return &handler;
    }
};

struct PmcListNode {
    PmcListNode* next;
    PmcListNode* prev;
    // Stored untyped; CPmcPtrList casts it back to T*.
    void* element;
};

class CPmcPtrListIterator final : public IPmcPtrListIterator {
public:
    explicit CPmcPtrListIterator(PmcListNode* node) : current(node) {}
    void release() override { destroy(1); }
    void destroy(uint32_t flags) override {
        if (flags & 1) delete this;
    }
    // Equal to the list's sentinel once iteration has passed the last element.
    PmcListNode* current;
};

// Circular doubly linked list with a sentinel node; owns its elements through the handler.
template <class T>
class CPmcPtrList : public virtual IPmcPtrList<T> {
public:
    // The sentinel links to itself when the list is empty, so inserting and unlinking need no null
    // checks at either end.
    explicit CPmcPtrList(IPmcPtrElementHandler<T>* handler = CPmcOwningHandler<T>::instance()) : handler_(handler) {
        sentinel_.next = sentinel_.prev = &sentinel_;
        sentinel_.element = nullptr;
    }
    CPmcPtrList(const CPmcPtrList&) = delete;
    CPmcPtrList& operator=(const CPmcPtrList&) = delete;
    // Clearing here hands every remaining element to the handler's release, so an owning list
    // releases its elements when it is destroyed.
    virtual ~CPmcPtrList() { clear(); }

    int32_t push_front(T* element) override { return insert_after(&sentinel_, element); }
    // Inserting after the last node puts the new node just before the sentinel, which is the back
    // of the circle.
    int32_t push_back(T* element) override { return insert_after(sentinel_.prev, element); }
    int32_t remove_front() override {
        // Removing from an empty list does nothing and still returns 0.
        if (count_) drop(sentinel_.next);
        return 0;
    }
    int32_t remove_back() override {
        if (count_) drop(sentinel_.prev);
        return 0;
    }
    int32_t clear() override {
        while (count_) drop(sentinel_.next);
        return 0;
    }
    uint32_t count() override { return count_; }
    IPmcPtrListIterator* create_iterator(int32_t* err) override {
        // Starts at the first node; on an empty list that node is the sentinel, so get_current
        // returns null at once.
        auto* it = new (std::nothrow) CPmcPtrListIterator(sentinel_.next);
        if (err) *err = it ? 0 : -3;
        return it;
    }
    void rewind_iterator(IPmcPtrListIterator* it) override {
        if (it) node_of(it) = sentinel_.next;
    }
    void release_iterator(IPmcPtrListIterator* it) override {
        if (it) it->release();
    }
    T* get_current(IPmcPtrListIterator* it) override {
        if (!it || node_of(it) == &sentinel_) return nullptr;
        return static_cast<T*>(node_of(it)->element);
    }
    IPmcPtrListIterator* move_next(IPmcPtrListIterator* it) override {
        // Stops at the sentinel rather than wrapping round, so repeated calls at the end leave the
        // iterator at the end.
        if (it && node_of(it) != &sentinel_) node_of(it) = node_of(it)->next;
        return it;
    }
    void detach_current(IPmcPtrListIterator* it) override {
        if (!it || count_ == 0 || node_of(it) == &sentinel_) return;
        PmcListNode* node = node_of(it);
        // The iterator is advanced before the node is unlinked and freed, so it never refers to
        // freed memory.
        node_of(it) = node->next;
        unlink(node);
        delete node;
    }
    IPmcPtrElementHandler<T>* get_object() override { return handler_; }
    // Deleting runs the destructor, which clears the list and releases its elements.
    void release() override { delete this; }

private:
    // The static_cast assumes that the iterator came from create_iterator of a CPmcPtrList.
    static PmcListNode*& node_of(IPmcPtrListIterator* it) { return static_cast<CPmcPtrListIterator*>(it)->current; }

    // Example: on an empty list, push_back passes the sentinel as where. The new node gets next
    // and prev equal to the sentinel, both sentinel links then point to the node, and count_
    // becomes 1.
    int32_t insert_after(PmcListNode* where, T* element) {
        if (!element) return -2;
        T* kept = handler_->retain(element);
        if (!kept) return -3;
        auto* node = new (std::nothrow) PmcListNode{where->next, where, kept};
        if (!node) return -3;
        where->next->prev = node;
        where->next = node;
        ++count_;
        return 0;
    }
    void unlink(PmcListNode* node) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        --count_;
    }
    void drop(PmcListNode* node) {
        unlink(node);
        T* element = static_cast<T*>(node->element);
        // The node is unlinked and freed before the handler's release runs, so the list is already
        // consistent if that release reaches back into it.
        delete node;
        handler_->release(element);
    }

    PmcListNode sentinel_;
    uint32_t count_ = 0;
    // Never null: the constructor stores the handler it is given, and the default argument is the
    // owning handler.
    IPmcPtrElementHandler<T>* handler_;
};
