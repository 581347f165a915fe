/*
 * Implements the registry operations on an SQLite database: keys are rows of a table linked by
 * parent id, and values are rows of a second table keyed by key id, each with a case-folded name
 * column for lookup. A process-wide Store holds one connection, reopened whenever the configured
 * file changes, and a map from handle numbers to key ids and rights. Opening, deleting, value and
 * listing calls take the store's lock, resolve their handle, connect (creating the file only for
 * writes), and run their queries inside one Transaction that rolls back on any early return. Roots
 * are fixed negative ids that need no rows, and a key deleted through any handle is detected by
 * its missing row.
 */
#include "platform/registry/Registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/TextCase.h"
#include "platform/environment/KnownFolders.h"

namespace kal::platform {

namespace {

// Keys below a root have positive ids; a root is the negative number of its slot, so that the
// roots need no rows and can never be deleted.
constexpr int64_t kNoKey = 0;
// Ten seconds: how long a call waits on a database locked by another process before SQLite returns
// a busy error, which ErrorOf turns into ERROR_BADDB.
constexpr int kBusyTimeoutMs = 10000;

int64_t RootId(HKEY root) {
  switch (root) {
    case HKEY_CLASSES_ROOT:
    case HKEY_CURRENT_USER:
    case HKEY_LOCAL_MACHINE:
    case HKEY_USERS:
    case HKEY_CURRENT_CONFIG:
    case HKEY_DYN_DATA:
      // The slot is the offset from HKEY_CLASSES_ROOT, so HKEY_CLASSES_ROOT gives -1,
      // HKEY_CURRENT_USER -2 and HKEY_CURRENT_CONFIG (offset 5) -6; offset 4 is not listed, so -5
      // never occurs.
      return -static_cast<int64_t>(root - HKEY_CLASSES_ROOT) - 1;
    default:
      return kNoKey;
  }
}

// KEY_READ (0x00020019) holds none of the three bits and is refused; KEY_WRITE holds KEY_SET_VALUE
// and KEY_CREATE_SUB_KEY and passes.
bool CanChange(uint32_t access) {
  return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) != 0;
}

// The form stored in the fold columns: names equal after full upper-casing, such as "Run" and
// "RUN", fold to the same bytes and so meet under the tables' UNIQUE constraints.
std::string Fold(std::u16string_view name) { return fw::ToUtf8(fw::UpperCaseFull(name)); }

// Leading, doubled and trailing separators yield no parts, so an empty path or one made only of
// separators gives an empty list, which callers treat as the starting key itself.
std::vector<std::u16string_view> SplitPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Owns one prepared statement and finalizes it on scope exit, so early returns leave nothing
// prepared; the Bind calls return the statement so they chain into Step.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { FRc = sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr); }
  ~Statement() { sqlite3_finalize(FStmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return FRc == SQLITE_OK; }
  Statement& Bind(int i, int64_t v) {
    sqlite3_bind_int64(FStmt, i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    sqlite3_bind_text(FStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindBlob(int i, const void* data, size_t size) {
    // A zero size passes "" instead of a possibly null pointer, because SQLite binds a null
    // pointer as SQL NULL, which the NOT NULL data column rejects; SQLITE_TRANSIENT makes SQLite
    // copy the bytes.
    sqlite3_bind_blob64(FStmt, i, size ? data : "", size, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return sqlite3_step(FStmt); }
  int64_t Int(int col) { return sqlite3_column_int64(FStmt, col); }
  // The text pointer is fetched before its byte count, the order SQLite's type conversions need; a
  // NULL column gives an empty string, and in Blob a zero-length blob gives an empty vector.
  std::string Text(int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(FStmt, col))) : std::string();
  }
  std::vector<uint8_t> Blob(int col) {
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(FStmt, col));
    const int n = sqlite3_column_bytes(FStmt, col);
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* FStmt = nullptr;
  int FRc;
};

int32_t ErrorOf(int rc) {
  // Masking keeps the primary result code, so extended codes map like their base code; anything
  // unlisted, including a busy error after the timeout, becomes ERROR_BADDB.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return ERROR_ACCESS_DENIED;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    default:
      return ERROR_BADDB;
  }
}

// A handle's target: Id is a root's negative slot number or a row id of keys, and Access holds the
// rights asked for at open, which CanChange checks before any write.
struct OpenKey {
  int64_t Id;
  uint32_t Access;
};

// The process's one connection and its table of handles. The connection follows the database
// file named by the environment, so a test can move it at any time.
class Store {
 public:
  static Store& Instance() {
    static Store store;
    return store;
  }

  // Guards the connection, the handle table and FRootView; the connection is opened with
  // SQLITE_OPEN_NOMUTEX, so this lock is what keeps threads from using it at once.
  std::mutex Lock;

  // Opens the connection. Without `create`, a database that does not exist yet is not made, and
  // false is returned with ERROR_FILE_NOT_FOUND.
  int32_t Connect(bool create) {
    const std::string path = fw::ToPath(RegistryDatabaseFile()).string();
    // The path is read anew on each call, so a changed KALVENKA_REGISTRY_FILE closes the old
    // connection and opens the new file.
    if (FDb != nullptr && path == FPath) return ERROR_SUCCESS;
    if (FDb != nullptr) {
      sqlite3_close(FDb);
      FDb = nullptr;
    }
    std::error_code ec;
    // A missing file is made only for writes; reads return here, so they never leave a file
    // behind.
    if (!std::filesystem::exists(path, ec)) {
      if (!create) return ERROR_FILE_NOT_FOUND;
      const std::filesystem::path dir = std::filesystem::path(path).parent_path();
      if (!dir.empty()) {
        std::filesystem::create_directories(dir, ec);
        ::chmod(dir.c_str(), 0700);
      }
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_close(db);
      return ErrorOf(rc);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // Tables are created on first use; UNIQUE(parent, fold) and UNIQUE(key, fold) allow one child
    // or value per folded name, and AUTOINCREMENT keeps ids and seq growing and never reused,
    // which gives creation order for listing and keeps a handle on a deleted key from reaching a
    // later key.
    rc = sqlite3_exec(db,
                      "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                      " parent INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                      " UNIQUE(parent, fold));"
                      "CREATE TABLE IF NOT EXISTS vals(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                      " key INTEGER NOT NULL, name TEXT NOT NULL, fold TEXT NOT NULL,"
                      " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));",
                      nullptr, nullptr, nullptr);
    // A read-only database that already holds the tables still serves reads.
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_READONLY) {
      sqlite3_close(db);
      return ErrorOf(rc);
    }
    FDb = db;
    FPath = path;
    return ERROR_SUCCESS;
  }

  sqlite3* Db() const { return FDb; }

  // Handle numbers only increase, so a closed handle's number is never given out again within the
  // process.
  HKEY AddHandle(int64_t id, uint32_t access) {
    const HKEY h = FNextHandle++;
    FHandles[h] = OpenKey{id, access};
    return h;
  }
  // The key behind a root or an open handle, or nullptr.
  const OpenKey* Find(HKEY key) {
    if (const int64_t root = RootId(key); root != kNoKey) {
      // Roots are not in the map; each lookup refills this one shared slot with full rights, so
      // the returned pointer holds only until the next Find.
      FRootView = OpenKey{root, KEY_ALL_ACCESS};
      return &FRootView;
    }
    const auto it = FHandles.find(key);
    return it == FHandles.end() ? nullptr : &it->second;
  }
  bool RemoveHandle(HKEY key) { return FHandles.erase(key) != 0; }

 private:
  Store() = default;
  ~Store() { sqlite3_close(FDb); }

  sqlite3* FDb = nullptr;
  std::string FPath;
  std::map<HKEY, OpenKey> FHandles;
  // Handles count up from 1 and stay well below the roots' numbers.
  HKEY FNextHandle = 1;
  OpenKey FRootView{};
};

// One transaction; rolled back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, bool write) : FDb(db) {
    // A write begins IMMEDIATE to take the write lock at once, so waiting on another process
    // happens here under the busy timeout rather than at the first write.
    FRc = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  }
  ~Transaction() {
    // Only a transaction that began and was not committed is rolled back, so every early return in
    // OnKey and Open undoes rows already inserted.
    if (FRc == SQLITE_OK && !FDone) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  int32_t Begun() const { return ErrorOf(FRc); }
  int32_t Commit() {
    // Marked done before COMMIT runs, so the destructor issues no ROLLBACK after the commit
    // attempt, whatever its result.
    FDone = true;
    return ErrorOf(sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr));
  }

 private:
  sqlite3* FDb;
  int FRc;
  bool FDone = false;
};

// Roots always exist; a positive id is checked because another handle or process may have deleted
// the key since this handle was opened.
bool KeyAlive(sqlite3* db, int64_t id) {
  if (id < 0) return true;
  Statement s(db, "SELECT 1 FROM keys WHERE id = ?");
  return s.Bind(1, id).Step() == SQLITE_ROW;
}

// The child of `parent` with that name: its id, kNoKey when missing, or -1 - error.
int64_t Child(sqlite3* db, int64_t parent, std::u16string_view name, int32_t& error) {
  // Returns kNoKey both when the child is missing and when the step fails; callers test `error`
  // first to tell the two apart.
  Statement s(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
  const int rc = s.Bind(1, parent).Bind(2, Fold(name)).Step();
  if (rc == SQLITE_ROW) return s.Int(0);
  if (rc != SQLITE_DONE) error = ErrorOf(rc);
  return kNoKey;
}

// Runs `work(db, openKey)` under the lock on a live key, inside one transaction.
template <typename F>
int32_t OnKey(HKEY key, bool write, F&& work) {
  // Handle and rights are checked before connecting, so a bad handle or a read-only handle fails
  // without touching the database; the key's existence is checked inside the transaction, so
  // `work` sees the same state.
  Store& store = Store::Instance();
  std::lock_guard guard(store.Lock);
  const OpenKey* open = store.Find(key);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  if (write && !CanChange(open->Access)) return ERROR_ACCESS_DENIED;
  const OpenKey target = *open;
  // Reads pass create=false: a missing database gives ERROR_FILE_NOT_FOUND here, which ListNames
  // turns into an empty root.
  if (const int32_t rc = store.Connect(write); rc != ERROR_SUCCESS) return rc;
  Transaction tx(store.Db(), write);
  if (const int32_t rc = tx.Begun(); rc != ERROR_SUCCESS) return rc;
  if (!KeyAlive(store.Db(), target.Id)) return ERROR_KEY_DELETED;
  const int32_t rc = work(store.Db(), target);
  // A failed `work` returns before Commit, so the transaction's destructor rolls its changes back.
  if (rc != ERROR_SUCCESS) return rc;
  return tx.Commit();
}

int32_t Open(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result, bool create,
             bool* created) {
  Store& store = Store::Instance();
  int64_t found = kNoKey;
  bool made = false;
  // A missing database holds no keys: opening one below a root answers "not found" without
  // creating the file; opening a root itself needs no database at all.
  const std::vector<std::u16string_view> parts = SplitPath(subKey);
  int32_t rc;
  {
    std::lock_guard guard(store.Lock);
    const OpenKey* open = store.Find(parent);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    // Creating below a handle opened without change rights is refused; plain opening needs no
    // particular right on the parent.
    if (create && !CanChange(open->Access)) return ERROR_ACCESS_DENIED;
    const int64_t start = open->Id;
    // An empty path on a root yields a new handle without opening the database; on a handle of a
    // stored key it goes on below to confirm the key still exists.
    if (parts.empty() && start < 0) {
      result = store.AddHandle(start, access);
      if (created) *created = false;
      return ERROR_SUCCESS;
    }
    rc = store.Connect(create);
    if (rc != ERROR_SUCCESS) return rc;
    sqlite3* db = store.Db();
    Transaction tx(db, create);
    if ((rc = tx.Begun()) != ERROR_SUCCESS) return rc;
    if (!KeyAlive(db, start)) return ERROR_KEY_DELETED;
    found = start;
    for (std::u16string_view part : parts) {
      int32_t error = ERROR_SUCCESS;
      int64_t next = Child(db, found, part, error);
      if (error != ERROR_SUCCESS) return error;
      // Missing keys are inserted in turn under the one transaction, each new id becoming the
      // parent of the next part.
      if (next == kNoKey) {
        if (!create) return ERROR_FILE_NOT_FOUND;
        Statement ins(db, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
        const int step = ins.Bind(1, found).Bind(2, fw::ToUtf8(part)).Bind(3, Fold(part)).Step();
        if (step != SQLITE_DONE) return ErrorOf(step);
        next = sqlite3_last_insert_rowid(db);
        made = true;
      } else {
        // `made` reflects only the last part: creating "A\B" with A present and B new reports
        // true; if every part exists, or the path is empty, it reports false.
        made = false;
      }
      found = next;
    }
    // The handle is added only after the commit succeeds, so no handle names an uncommitted key.
    if ((rc = tx.Commit()) != ERROR_SUCCESS) return rc;
    result = store.AddHandle(found, access);
  }
  // Written outside the lock, and only on success.
  if (created) *created = made;
  return ERROR_SUCCESS;
}

}  // namespace

fw::String RegistryDatabaseFile() {
  // A set, non-empty variable wins; an empty one falls back to the default path.
  if (const char* env = std::getenv("KALVENKA_REGISTRY_FILE"); env != nullptr && *env != '\0') {
    return fw::FromUtf8(env);
  }
  const fw::String dir = AppDataDirectory();
  // With an application data directory D this gives D/kalvenka/registry.sqlite3; with none, a path
  // relative to the current directory.
  return (dir.empty() ? fw::String(u".") : dir) + u"/kalvenka/registry.sqlite3";
}

int32_t RegistryOpenKey(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result) {
  return Open(parent, subKey, access, result, false, nullptr);
}

int32_t RegistryCreateKey(HKEY parent, const fw::String& subKey, uint32_t access, HKEY& result,
                          bool* created) {
  return Open(parent, subKey, access, result, true, created);
}

int32_t RegistryCloseKey(HKEY key) {
  Store& store = Store::Instance();
  std::lock_guard guard(store.Lock);
  // Only the handle table changes: roots are never in it and give ERROR_INVALID_HANDLE, as does a
  // second close of one handle.
  return store.RemoveHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

int32_t RegistryDeleteKey(HKEY parent, const fw::String& subKey) {
  const std::vector<std::u16string_view> parts = SplitPath(subKey);
  // A path with no parts is refused, so neither a root nor the handle's own key can be deleted
  // this way.
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  return OnKey(parent, true, [&](sqlite3* db, const OpenKey& open) -> int32_t {
    int64_t id = open.Id;
    for (std::u16string_view part : parts) {
      int32_t error = ERROR_SUCCESS;
      id = Child(db, id, part, error);
      if (error != ERROR_SUCCESS) return error;
      if (id == kNoKey) return ERROR_FILE_NOT_FOUND;
    }
    // The recursive query gathers the named key and every key below it; values go first, then the
    // keys, all inside OnKey's one transaction, so a failure leaves the subtree whole.
    Statement values(db,
                     "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL"
                     " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                     " DELETE FROM vals WHERE key IN (SELECT id FROM sub)");
    int rc = values.Bind(1, id).Step();
    if (rc != SQLITE_DONE) return ErrorOf(rc);
    // Other handles still open on these keys stay in the table and from then on get
    // ERROR_KEY_DELETED.
    Statement keys(db,
                   "WITH RECURSIVE sub(id) AS (SELECT ? UNION ALL"
                   " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
                   " DELETE FROM keys WHERE id IN (SELECT id FROM sub)");
    rc = keys.Bind(1, id).Step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ErrorOf(rc);
  });
}

int32_t RegistryQueryValue(HKEY key, const fw::String& name, uint32_t& type,
                           std::vector<uint8_t>& data) {
  const int32_t rc = OnKey(key, false, [&](sqlite3* db, const OpenKey& open) -> int32_t {
    Statement s(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
    const int step = s.Bind(1, open.Id).Bind(2, Fold(name)).Step();
    // No row means no such value; type and data are written only when one is found.
    if (step == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (step != SQLITE_ROW) return ErrorOf(step);
    type = static_cast<uint32_t>(s.Int(0));
    data = s.Blob(1);
    return ERROR_SUCCESS;
  });
  return rc;
}

int32_t RegistrySetValue(HKEY key, const fw::String& name, uint32_t type, const void* data,
                         size_t size) {
  if (size > 0 && data == nullptr) return ERROR_INVALID_PARAMETER;
  return OnKey(key, true, [&](sqlite3* db, const OpenKey& open) -> int32_t {
    // An existing value keeps its place in the order and the spelling of its name.
    Statement upd(db, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND fold = ?");
    int step = upd.Bind(1, type).BindBlob(2, data, size).Bind(3, open.Id).Bind(4, Fold(name)).Step();
    if (step != SQLITE_DONE) return ErrorOf(step);
    // sqlite3_changes counts the rows the update touched: a hit means the value existed, as "PATH"
    // matching a stored "Path"; zero falls through to an insert under the name as given.
    if (sqlite3_changes(db) > 0) return ERROR_SUCCESS;
    Statement ins(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)");
    step = ins.Bind(1, open.Id).Bind(2, fw::ToUtf8(name)).Bind(3, Fold(name)).Bind(4, type)
               .BindBlob(5, data, size).Step();
    return step == SQLITE_DONE ? ERROR_SUCCESS : ErrorOf(step);
  });
}

int32_t RegistryDeleteValue(HKEY key, const fw::String& name) {
  return OnKey(key, true, [&](sqlite3* db, const OpenKey& open) -> int32_t {
    Statement s(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
    const int step = s.Bind(1, open.Id).Bind(2, Fold(name)).Step();
    if (step != SQLITE_DONE) return ErrorOf(step);
    // No row removed means the value did not exist.
    return sqlite3_changes(db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

namespace {

int32_t ListNames(HKEY key, const char* sql, std::vector<fw::String>& names) {
  std::vector<fw::String> out;
  // Rows are gathered in a local list, so `names` stays untouched when any step fails.
  const int32_t rc = OnKey(key, false, [&](sqlite3* db, const OpenKey& open) -> int32_t {
    Statement s(db, sql);
    s.Bind(1, open.Id);
    int step;
    while ((step = s.Step()) == SQLITE_ROW) out.push_back(fw::FromUtf8(s.Text(0)));
    return step == SQLITE_DONE ? ERROR_SUCCESS : ErrorOf(step);
  });
  // A root of a database that does not exist yet is simply empty.
  if (rc == ERROR_FILE_NOT_FOUND && RootId(key) != kNoKey) {
    // A root of a missing database lists as empty; a handle on a stored key still gets
    // ERROR_FILE_NOT_FOUND there.
    names.clear();
    return ERROR_SUCCESS;
  }
  if (rc == ERROR_SUCCESS) names = std::move(out);
  return rc;
}

}  // namespace

int32_t RegistryEnumKeys(HKEY key, std::vector<fw::String>& names) {
  // Ordering by id here, and by seq for values, gives creation order, since AUTOINCREMENT numbers
  // only grow.
  return ListNames(key, "SELECT name FROM keys WHERE parent = ? ORDER BY id", names);
}

int32_t RegistryEnumValues(HKEY key, std::vector<fw::String>& names) {
  return ListNames(key, "SELECT name FROM vals WHERE key = ? ORDER BY seq", names);
}

}  // namespace kal::platform
