/*
 * Opens the known-server database through SQLCipher with the key built into the program. A failing
 * step is reported as text and leaves no open handle.
 */
#include "LocalDb.h"

#include "localdb_key.h"

#include <cstring>

namespace localdb {

sqlite3 *open(const std::string &path, bool writable, std::string &error)
{
    sqlite3 *db = nullptr;
    // The build tool opens it writable, which also creates its new file.
    const int flags = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open";
        // A handle can come back even when the open fails, so it is closed here as well.
        sqlite3_close(db);
        return nullptr;
    }
    const char *key = MT_LOCALDB_KEY;
    if (sqlite3_key(db, key, int(std::strlen(key))) != SQLITE_OK) {
        error = "cannot set the key";
        sqlite3_close(db);
        return nullptr;
    }
    // A wrong key (or a file that is no database) shows at the first read.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = "not a known-server file of this build";
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace localdb
