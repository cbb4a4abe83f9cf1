// KnownServers: looks a mail domain or MX host names up in the known-server file local.db.
//   KnownServers FILE domain DOMAIN          rows whose DomainMx contains "@" DOMAIN
//   KnownServers FILE mx HOST [HOST...]      rows whose DomainMx contains one of the hosts
// Prints the first matching row as one JSON object (the server columns) and exits 0; exits
// 1 when no row matches, 2 on failure (the reason on stderr). A program of its own so that
// SQLCipher's sqlite3_* functions never share a process with the system SQLite.
#include "LocalDb.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {

// The text as a LIKE pattern part: %, _ and the escape character taken literally.
std::string likeEscaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

int fail(const std::string &why)
{
    std::cerr << "KnownServers: " << why << '\n';
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return fail("usage: KnownServers FILE domain DOMAIN | FILE mx HOST...");
    const std::string mode = argv[2];
    std::vector<std::string> patterns;
    if (mode == "domain" && argc == 4) {
        if (std::string(argv[3]).empty())
            return 1;
        patterns.push_back("%@" + likeEscaped(argv[3]) + "%");
    } else if (mode == "mx") {
        // A handful of MX hosts is what a domain has; more is no answer of a real resolver.
        for (int i = 3; i < argc && patterns.size() < 16; ++i)
            if (*argv[i])
                patterns.push_back("%" + likeEscaped(argv[i]) + "%");
        if (patterns.empty())
            return 1;
    } else {
        return fail("unknown mode");
    }

    std::string error;
    sqlite3 *db = localdb::open(argv[1], false, error);
    if (!db)
        return fail(error);

    std::string sql = "SELECT";
    for (int i = 0; i < localdb::kServerColumnCount; ++i)
        sql += std::string(i ? ", " : " ") + localdb::kServerColumns[i];
    sql += " FROM MailServerList WHERE";
    for (size_t i = 0; i < patterns.size(); ++i)
        sql += std::string(i ? " OR" : "") + " DomainMx LIKE ? ESCAPE '\\'";
    sql += " ORDER BY rowid LIMIT 1";

    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        const std::string why = sqlite3_errmsg(db);
        sqlite3_close(db);
        return fail(why);
    }
    for (size_t i = 0; i < patterns.size(); ++i)
        sqlite3_bind_text(st, int(i + 1), patterns[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqlite3_step(st);
    int exitCode = 1;
    if (rc == SQLITE_ROW) {
        nlohmann::ordered_json row;
        for (int i = 0; i < localdb::kServerColumnCount; ++i) {
            if (localdb::isPortColumn(i)) {
                row[localdb::kServerColumns[i]] = sqlite3_column_int(st, i);
            } else {
                const unsigned char *t = sqlite3_column_text(st, i);
                row[localdb::kServerColumns[i]] = t ? reinterpret_cast<const char *>(t) : "";
            }
        }
        std::cout << row.dump() << '\n';
        exitCode = 0;
    } else if (rc != SQLITE_DONE) {
        exitCode = fail(sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return exitCode;
}
