// The registry database: one SQLite file per sandbox, in WAL mode so several processes
// share it, with synchronous=NORMAL so a killed process loses no committed value.
#include "registry/regdb.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <unordered_map>

#include "common/internal.h"
#include "sandbox.h"

namespace prt::regdb {
namespace {

// The one connection shared by every Session in the process. m is held for each Session's whole
// lifetime. Cached statements are keyed by the address of their SQL text, so the same literal must
// be passed to reuse one. pid records the process that opened db. tx_depth counts nested Tx
// objects, and tx_failed records that an inner one ended without committing.
struct Conn {
    std::recursive_mutex m;
    sqlite3* db = nullptr;
    std::string path;
    pid_t pid = 0;
    std::unordered_map<const char*, sqlite3_stmt*> stmts;
    int tx_depth = 0;
    bool tx_failed = false;
};

Conn& conn() {
    static Conn* c = new Conn;  // never destroyed: used from static destructors
    return *c;
}

// Raised whenever the connection is dropped after a fork or a sandbox reset, so callers that
// compare generation() can tell that the connection they knew is gone.
std::atomic<uint64_t> g_generation{1};

// Keys form a tree through parent, with the three hives as fixed rows under the parent 0. The
// unique constraints on the folded names make names case-insensitive within one key. INSERT OR
// IGNORE lets this run on every open without duplicating the hives.
const char* k_schema =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
    " folded TEXT NOT NULL, mtime INTEGER NOT NULL DEFAULT 0, UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS reg_values("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
    " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, folded));"
    "INSERT OR IGNORE INTO reg_keys(id, parent, name, folded) VALUES"
    " (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    " (2, 0, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),"
    " (3, 0, 'HKEY_USERS', 'HKEY_USERS');";

// Schemas added here run in the same transaction as the base schema, and only when a connection is
// opened.
std::vector<const char*>& extra_schemas() {
    static auto* v = new std::vector<const char*>;
    return *v;
}

// Caller holds the lock. A connection inherited through fork() belongs to the parent:
// it is dropped without closing so the parent's locks and WAL index stay untouched.
void drop(Conn& c, bool close) {
    if (c.db && close) {
        // Cached statements are finalized before the close, since they belong to the connection.
        for (auto& [k, st] : c.stmts) sqlite3_finalize(st);
        sqlite3_close_v2(c.db);
    }
    // The statement cache and the transaction state are cleared whether or not the connection was
    // closed, so the next Session starts fresh; pid is left for open_db to set.
    c.stmts.clear();
    c.db = nullptr;
    c.path.clear();
    c.tx_depth = 0;
    c.tx_failed = false;
}

bool exec_retry(sqlite3* db, const char* sql) {
    // Retries only busy or locked results, up to 200 times 10 ms apart; each attempt may also wait
    // through the connection's busy timeout.
    for (int i = 0; i < 200; ++i) {
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) return true;
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) return false;
        usleep(10000);
    }
    return false;
}

bool open_db(Conn& c, const std::string& path) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves SQLite without its own locking on this connection, which relies
    // on Conn::m instead.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        if (db) sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, 15000);
    bool ok = exec_retry(db, "PRAGMA journal_mode=WAL") && exec_retry(db, "PRAGMA synchronous=NORMAL");
    if (ok) {
        // BEGIN IMMEDIATE takes the write lock first, so processes opening the database together
        // create the schema one after another.
        std::string schema = std::string("BEGIN IMMEDIATE;") + k_schema;
        for (const char* extra : extra_schemas()) schema += extra;
        schema += "COMMIT;";
        ok = exec_retry(db, schema.c_str());
        if (!ok) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (!ok) {
        sqlite3_close_v2(db);
        return false;
    }
    c.db = db;
    c.path = path;
    // Recorded so a Session in a forked child can tell that it inherited this connection.
    c.pid = getpid();
    return true;
}

// Registers the reset handler during static initialization. The connection is closed only in the
// process that opened it, and the generation is raised so the next Session opens the database
// again.
const bool g_hook = [] {
    sandbox::on_reset([] {
        Conn& c = conn();
        std::lock_guard<std::recursive_mutex> g(c.m);
        drop(c, c.pid == getpid());
        ++g_generation;
    });
    return true;
}();

}  // namespace

// Takes effect only for connections opened afterwards, so it must run before the first Session.
void add_schema(const char* sql) { extra_schemas().push_back(sql); }

uint64_t generation() { return g_generation.load(); }

// Checks run in order: a connection inherited through fork is dropped without closing, a
// connection to another sandbox path is closed, and then one is opened if none is left. If the
// open fails, db_ stays null and statements built on this Session do nothing.
Session::Session() : lock_(conn().m) {
    Conn& c = conn();
    std::string path = sandbox::native_path("registry.db");
    if (c.db && c.pid != getpid()) {
        drop(c, false);
        ++g_generation;
    }
    if (c.db && c.path != path) drop(c, true);
    if (!c.db) open_db(c, path);
    db_ = c.db;
}

Session::~Session() = default;

// Statements are prepared once with SQLITE_PREPARE_PERSISTENT and reused. A failed prepare is not
// cached, so it is tried again next time.
sqlite3_stmt* Session::prepare(const char* sql) {
    if (!db_) return nullptr;
    Conn& c = conn();
    auto it = c.stmts.find(sql);
    if (it != c.stmts.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
    c.stmts.emplace(sql, st);
    return st;
}

// Resetting and clearing the bindings readies the cached statement for the next Stmt with the same
// SQL; the statement itself stays in the cache.
Stmt::~Stmt() {
    if (st_) {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
}

Stmt& Stmt::bind(int i, int64_t v) {
    if (st_) sqlite3_bind_int64(st_, i, v);
    return *this;
}
Stmt& Stmt::bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so temporary strings such as to_utf8 results
    // may be destroyed right after binding.
    if (st_) sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind_blob(int i, const void* data, size_t n) {
    if (!st_) return *this;
    // Empty or missing data is stored as a zero-length blob rather than NULL, because the data
    // column is NOT NULL.
    if (n == 0 || !data)
        sqlite3_bind_zeroblob(st_, i, 0);
    else
        sqlite3_bind_blob64(st_, i, data, n, SQLITE_TRANSIENT);
    return *this;
}
Stmt& Stmt::bind_null(int i) {
    if (st_) sqlite3_bind_null(st_, i);
    return *this;
}
// Without a statement, step reports SQLITE_ERROR so callers see a failure.
int Stmt::step() { return st_ ? sqlite3_step(st_) : SQLITE_ERROR; }
int64_t Stmt::int64(int col) const { return sqlite3_column_int64(st_, col); }
std::string Stmt::text(int col) const {
    // The text is fetched before its byte count, so the count is the UTF-8 length.
    const unsigned char* t = sqlite3_column_text(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string();
}
std::u16string Stmt::wtext(int col) const { return to_utf16(text(col)); }
std::vector<BYTE> Stmt::blob(int col) const {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    if (!p || n <= 0) return {};
    const BYTE* b = static_cast<const BYTE*>(p);
    return std::vector<BYTE>(b, b + n);
}
bool Stmt::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Tx::Tx(Session& s) : s_(s) {
    Conn& c = conn();
    if (!s_) return;
    // A nested Tx only counts its depth and starts failed if an earlier inner Tx already failed;
    // only the outermost one begins the real transaction.
    if (c.tx_depth > 0) {
        outer_ = false;
        ok_ = !c.tx_failed;
        ++c.tx_depth;
        return;
    }
    outer_ = true;
    // BEGIN IMMEDIATE takes the write lock at once and waits through the busy timeout if another
    // process holds it.
    ok_ = sqlite3_exec(s_.db(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok_) {
        c.tx_depth = 1;
        c.tx_failed = false;
    }
}

Tx::~Tx() {
    // A nested Tx that started failed still raised the depth in its constructor, so it lowers it
    // here.
    if (!ok_ && !outer_ && s_) {
        --conn().tx_depth;
        return;
    }
    if (!ok_) return;
    if (!done_) {
        Conn& c = conn();
        // An uncommitted outermost Tx rolls everything back. An uncommitted inner one marks the
        // transaction failed, so the outer commit refuses and the outer destructor rolls back.
        if (outer_) {
            sqlite3_exec(s_.db(), "ROLLBACK", nullptr, nullptr, nullptr);
            c.tx_depth = 0;
            c.tx_failed = false;
        } else {
            c.tx_failed = true;
            --c.tx_depth;
        }
    }
}

bool Tx::commit() {
    if (!ok_ || done_) return false;
    Conn& c = conn();
    // An inner commit only lowers the depth; the changes are committed only by the outermost Tx.
    if (!outer_) {
        done_ = true;
        --c.tx_depth;
        return true;
    }
    if (c.tx_failed) return false;  // the destructor rolls back
    // A failed COMMIT leaves done_ unset, so the destructor issues the rollback.
    if (sqlite3_exec(s_.db(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    done_ = true;
    c.tx_depth = 0;
    return true;
}

int64_t now_filetime() {
    // Converts the system clock to 100-nanosecond units and adds a fixed offset; the result is
    // what the mtime column stores.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ns / 100 + 116444736000000000LL;
}

FILETIME to_filetime(int64_t t) {
    FILETIME ft;
    // The low 32 bits go to dwLowDateTime and the high 32 bits to dwHighDateTime.
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
    return ft;
}

std::vector<std::u16string_view> split_path(std::u16string_view path) {
    std::vector<std::u16string_view> out;
    size_t i = 0;
    // Empty components are skipped: "A\\\\B\\" gives A and B, and an empty path gives none. The
    // views point into path, which must outlive them.
    while (i <= path.size()) {
        size_t j = path.find(u'\\', i);
        if (j == std::u16string_view::npos) j = path.size();
        if (j > i) out.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool key_exists(Session& s, int64_t id) {
    Stmt q(s, "SELECT 1 FROM reg_keys WHERE id=?1");
    return q.bind(1, id).step() == SQLITE_ROW;
}

int64_t find_child(Session& s, int64_t parent, std::u16string_view name) {
    Stmt q(s, "SELECT id FROM reg_keys WHERE parent=?1 AND folded=?2");
    if (!q) return -1;
    int rc = q.bind(1, parent).bind(2, to_utf8(fold(name))).step();
    if (rc == SQLITE_ROW) return q.int64(0);
    // Returns 0 for no such child and -1 for a query error; this relies on key ids never being 0,
    // which holds since the hives are 1 to 3 and AUTOINCREMENT ids follow them.
    return rc == SQLITE_DONE ? 0 : -1;
}

LONG walk(Session& s, int64_t from, std::u16string_view path, int64_t* id) {
    // An empty path gives back from itself, once it is known to exist.
    if (!key_exists(s, from)) return ERROR_KEY_DELETED;
    int64_t cur = from;
    for (auto comp : split_path(path)) {
        int64_t next = find_child(s, cur, comp);
        if (next < 0) return ERROR_CANTREAD;
        if (next == 0) return ERROR_FILE_NOT_FOUND;
        cur = next;
    }
    *id = cur;
    return ERROR_SUCCESS;
}

LONG create_path(Session& s, int64_t from, std::u16string_view path, int64_t* id, bool* created) {
    // from 0 is the parent of the hives and has no row of its own, so it is not checked.
    if (from != 0 && !key_exists(s, from)) return ERROR_KEY_DELETED;
    int64_t cur = from;
    bool made = false;
    int64_t now = now_filetime();
    for (auto comp : split_path(path)) {
        // This runs no transaction of its own; keys already inserted before a failure here stay
        // unless the caller's Tx rolls back.
        if (comp.size() > 255) return ERROR_INVALID_PARAMETER;
        int64_t next = find_child(s, cur, comp);
        if (next < 0) return ERROR_CANTWRITE;
        // Set again for each component, so created reports only whether the last component was
        // new.
        made = next == 0;
        if (made) {
            Stmt ins(s, "INSERT INTO reg_keys(parent, name, folded, mtime) VALUES(?1, ?2, ?3, ?4)");
            if (!ins.bind(1, cur).bind(2, to_utf8(comp)).bind(3, to_utf8(fold(comp))).bind(4, now).exec())
                return ERROR_CANTWRITE;
            next = sqlite3_last_insert_rowid(s.db());
            // Adding a child updates the parent's mtime, except for the hives, whose parent 0 has
            // no row.
            if (cur != 0) {
                Stmt up(s, "UPDATE reg_keys SET mtime=?2 WHERE id=?1");
                up.bind(1, cur).bind(2, now).exec();
            }
        }
        cur = next;
    }
    *id = cur;
    if (created) *created = made;
    return ERROR_SUCCESS;
}

int64_t named_root(Session& s, std::u16string_view name) {
    int64_t id = find_child(s, 0, name);
    // A found hive or a lookup error (-1) returns at once, so a transaction is started only to
    // create a missing hive.
    if (id != 0) return id;
    Tx tx(s);
    if (!tx.ok()) return -1;
    bool created = false;
    if (create_path(s, 0, name, &id, &created) != ERROR_SUCCESS) return -1;
    return tx.commit() ? id : -1;
}

std::u16string key_name(Session& s, int64_t id) {
    Stmt q(s, "SELECT name FROM reg_keys WHERE id=?1");
    return q.bind(1, id).step() == SQLITE_ROW ? q.wtext(0) : std::u16string();
}

int64_t key_parent(Session& s, int64_t id) {
    Stmt q(s, "SELECT parent FROM reg_keys WHERE id=?1");
    return q.bind(1, id).step() == SQLITE_ROW ? q.int64(0) : -1;
}

int64_t key_mtime(Session& s, int64_t id) {
    Stmt q(s, "SELECT mtime FROM reg_keys WHERE id=?1");
    return q.bind(1, id).step() == SQLITE_ROW ? q.int64(0) : 0;
}

std::vector<std::u16string> subkey_names(Session& s, int64_t id) {
    std::vector<std::u16string> out;
    // Ordered by folded name; subkey_at uses the same order, so its indexes match this list.
    Stmt q(s, "SELECT name FROM reg_keys WHERE parent=?1 ORDER BY folded");
    q.bind(1, id);
    while (q.step() == SQLITE_ROW) out.push_back(q.wtext(0));
    return out;
}

LONG subkey_at(Session& s, int64_t id, DWORD index, std::u16string* name, int64_t* mtime) {
    // Each call finds its row through OFFSET, so enumerating n subkeys this way costs more as the
    // index grows.
    Stmt q(s, "SELECT name, mtime FROM reg_keys WHERE parent=?1 ORDER BY folded LIMIT 1 OFFSET ?2");
    int rc = q.bind(1, id).bind(2, static_cast<int64_t>(index)).step();
    if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW) return ERROR_CANTREAD;
    *name = q.wtext(0);
    if (mtime) *mtime = q.int64(1);
    return ERROR_SUCCESS;
}

int64_t subkey_count(Session& s, int64_t id) {
    Stmt q(s, "SELECT count(*) FROM reg_keys WHERE parent=?1");
    return q.bind(1, id).step() == SQLITE_ROW ? q.int64(0) : 0;
}

std::optional<Value> get_value(Session& s, int64_t key, std::u16string_view name) {
    Stmt q(s, "SELECT name, type, data FROM reg_values WHERE key=?1 AND folded=?2");
    if (q.bind(1, key).bind(2, to_utf8(fold(name))).step() != SQLITE_ROW) return std::nullopt;
    // The name comes back with the spelling it was stored with, not the one asked for.
    return Value{q.wtext(0), static_cast<DWORD>(q.int64(1)), q.blob(2)};
}

std::vector<Value> values(Session& s, int64_t key) {
    std::vector<Value> out;
    // Values are listed in insertion order by id; overwriting a value keeps its id and so keeps
    // its place, and value_at uses the same order.
    Stmt q(s, "SELECT name, type, data FROM reg_values WHERE key=?1 ORDER BY id");
    q.bind(1, key);
    while (q.step() == SQLITE_ROW) out.push_back(Value{q.wtext(0), static_cast<DWORD>(q.int64(1)), q.blob(2)});
    return out;
}

std::optional<Value> value_at(Session& s, int64_t key, DWORD index) {
    Stmt q(s, "SELECT name, type, data FROM reg_values WHERE key=?1 ORDER BY id LIMIT 1 OFFSET ?2");
    if (q.bind(1, key).bind(2, static_cast<int64_t>(index)).step() != SQLITE_ROW) return std::nullopt;
    return Value{q.wtext(0), static_cast<DWORD>(q.int64(1)), q.blob(2)};
}

// On a name clash only type and data change, so the first spelling of the name is kept. An early
// return skips the commit and the Tx destructor undoes the write.
LONG set_value(Session& s, int64_t key, std::u16string_view name, DWORD type, const BYTE* data, size_t n) {
    Tx tx(s);
    if (!tx.ok()) return ERROR_CANTWRITE;
    if (!key_exists(s, key)) return ERROR_KEY_DELETED;
    Stmt q(s,
           "INSERT INTO reg_values(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
           " ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data");
    if (!q.bind(1, key).bind(2, to_utf8(name)).bind(3, to_utf8(fold(name))).bind(4, static_cast<int64_t>(type))
             .bind_blob(5, data, n)
             .exec())
        return ERROR_CANTWRITE;
    Stmt up(s, "UPDATE reg_keys SET mtime=?2 WHERE id=?1");
    up.bind(1, key).bind(2, now_filetime()).exec();
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

LONG delete_value(Session& s, int64_t key, std::u16string_view name) {
    if (!key_exists(s, key)) return ERROR_KEY_DELETED;
    Stmt q(s, "DELETE FROM reg_values WHERE key=?1 AND folded=?2");
    if (!q.bind(1, key).bind(2, to_utf8(fold(name))).exec()) return ERROR_CANTWRITE;
    // sqlite3_changes counts the rows this delete removed, so no matching value gives
    // ERROR_FILE_NOT_FOUND.
    return sqlite3_changes(s.db()) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG delete_tree(Session& s, int64_t id, bool keep_self) {
    Tx tx(s);
    if (!tx.ok()) return ERROR_CANTWRITE;
    {
        // Values of all descendants go first, while the key rows that the recursive query walks
        // through still exist.
        Stmt v(s,
               "WITH RECURSIVE sub(id) AS (SELECT id FROM reg_keys WHERE parent=?1"
               " UNION ALL SELECT k.id FROM reg_keys k JOIN sub ON k.parent=sub.id)"
               " DELETE FROM reg_values WHERE key IN sub");
        if (!v.bind(1, id).exec()) return ERROR_CANTWRITE;
    }
    {
        Stmt k(s,
               "WITH RECURSIVE sub(id) AS (SELECT id FROM reg_keys WHERE parent=?1"
               " UNION ALL SELECT k.id FROM reg_keys k JOIN sub ON k.parent=sub.id)"
               " DELETE FROM reg_keys WHERE id IN sub");
        if (!k.bind(1, id).exec()) return ERROR_CANTWRITE;
    }
    // keep_self keeps the key itself but removes its values; otherwise its values and its row go
    // too. Any failure returns before commit, so the whole delete is rolled back.
    if (!keep_self) {
        Stmt v(s, "DELETE FROM reg_values WHERE key=?1");
        Stmt k(s, "DELETE FROM reg_keys WHERE id=?1");
        if (!v.bind(1, id).exec() || !k.bind(1, id).exec()) return ERROR_CANTWRITE;
    } else {
        Stmt v(s, "DELETE FROM reg_values WHERE key=?1");
        if (!v.bind(1, id).exec()) return ERROR_CANTWRITE;
    }
    return tx.commit() ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace prt::regdb
