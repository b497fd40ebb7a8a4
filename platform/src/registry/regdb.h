// The process's connection to <sandbox>/registry.db and the key tree kept in it.
// Shared by the registry and the spooler (printer data is a key tree of its own).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace prt::regdb {

// Fixed ids of the root keys.
constexpr int64_t kRootHKLM = 1;
constexpr int64_t kRootHKCU = 2;
constexpr int64_t kRootHKU = 3;

// Bumped whenever the sandbox is switched or emptied, so handles that name rows of the old
// database can tell they are stale.
uint64_t generation();

// Adds CREATE TABLE IF NOT EXISTS statements run whenever the database is opened; call from a
// static initializer.
void add_schema(const char* sql);

// Locks the connection for the life of the object, opening the database on first use,
// after a sandbox switch and in a forked child.
class Session {
public:
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    explicit operator bool() const { return db_ != nullptr; }
    sqlite3* db() const { return db_; }
    // A cached prepared statement; the caller resets it (Stmt does).
    sqlite3_stmt* prepare(const char* sql);

private:
    std::unique_lock<std::recursive_mutex> lock_;
    sqlite3* db_ = nullptr;
};

// A prepared statement borrowed from the session's cache, reset when it goes out of scope.
class Stmt {
public:
    Stmt(Session& s, const char* sql) : st_(s.prepare(sql)) {}
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    Stmt& bind(int i, int64_t v);
    Stmt& bind(int i, std::string_view text);
    Stmt& bind_blob(int i, const void* data, size_t n);
    Stmt& bind_null(int i);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step();
    bool exec() { int rc = step(); return rc == SQLITE_DONE || rc == SQLITE_ROW; }
    int64_t int64(int col) const;
    std::string text(int col) const;
    std::u16string wtext(int col) const;
    std::vector<BYTE> blob(int col) const;
    bool is_null(int col) const;
    sqlite3_stmt* raw() const { return st_; }

private:
    sqlite3_stmt* st_;
};

// BEGIN IMMEDIATE .. COMMIT; rolls back unless commit() succeeded. Nested use joins the
// outer transaction.
class Tx {
public:
    explicit Tx(Session& s);
    ~Tx();
    bool ok() const { return ok_; }
    bool commit();

private:
    Session& s_;
    bool ok_ = false;
    bool outer_ = false;
    bool done_ = false;
};

// Now as a FILETIME count (100 ns since 1601).
int64_t now_filetime();
FILETIME to_filetime(int64_t t);

struct Value {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// Splits a key path at backslashes, dropping empty components.
std::vector<std::u16string_view> split_path(std::u16string_view path);

// Key tree operations; each returns an ERROR_* code where it can fail.
bool key_exists(Session& s, int64_t id);
// The child named name (case-insensitively), 0 when there is none, -1 on a database error.
int64_t find_child(Session& s, int64_t parent, std::u16string_view name);
// Follows path below from; *id is the key found. ERROR_FILE_NOT_FOUND when a component is missing.
LONG walk(Session& s, int64_t from, std::u16string_view path, int64_t* id);
// As walk, creating the missing components; *created tells whether the last one was new.
// Runs inside the caller's transaction.
LONG create_path(Session& s, int64_t from, std::u16string_view path, int64_t* id, bool* created);
// A root key (parent 0) of the given name, created when missing.
int64_t named_root(Session& s, std::u16string_view name);
std::u16string key_name(Session& s, int64_t id);
int64_t key_parent(Session& s, int64_t id);
int64_t key_mtime(Session& s, int64_t id);

// Sub-keys in folded-name order.
std::vector<std::u16string> subkey_names(Session& s, int64_t id);
LONG subkey_at(Session& s, int64_t id, DWORD index, std::u16string* name, int64_t* mtime);
int64_t subkey_count(Session& s, int64_t id);

// Values in creation order.
std::optional<Value> get_value(Session& s, int64_t key, std::u16string_view name);
std::vector<Value> values(Session& s, int64_t key);
std::optional<Value> value_at(Session& s, int64_t key, DWORD index);
// Replacing a value keeps its place in the order.
LONG set_value(Session& s, int64_t key, std::u16string_view name, DWORD type, const BYTE* data, size_t n);
LONG delete_value(Session& s, int64_t key, std::u16string_view name);

// Deletes every descendant key and value of id, and id itself unless keep_self.
LONG delete_tree(Session& s, int64_t id, bool keep_self);

}  // namespace prt::regdb
