// mklocaldb: builds the known-server file from its readable source list.
//   mklocaldb SOURCE.csv OUT.db
// The source holds a header line naming DomainMx and the nine server columns, then one
// provider a line, fields separated by commas; "#" starts a comment line. The output is
// written under a temporary name and renamed into place, with the build's key.
#include "LocalDb.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits a line on commas and trims spaces, tabs and carriage returns (from CRLF files) off each
// field. No quoting is understood, so a field cannot hold a comma.
std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ','))
        out.push_back(field);
    // getline yields no field after a final comma, so "a,b," would give only two fields; the empty
    // third field is added here.
    if (!line.empty() && line.back() == ',')
        out.emplace_back();
    for (std::string &f : out) {
        const auto b = f.find_first_not_of(" \t\r");
        const auto e = f.find_last_not_of(" \t\r");
        f = b == std::string::npos ? std::string() : f.substr(b, e - b + 1);
    }
    return out;
}

int fail(const std::string &why)
{
    std::cerr << "mklocaldb: " << why << '\n';
    return 1;
}

bool exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail("usage: mklocaldb SOURCE.csv OUT.db");
    std::ifstream src(argv[1]);
    if (!src)
        return fail(std::string("cannot read ") + argv[1]);
    std::vector<std::vector<std::string>> rows;
    bool header = true;
    int lineNo = 0;
    for (std::string line; std::getline(src, line);) {
        ++lineNo;
        // Blank lines, lines of only whitespace and "#" lines are skipped but still counted, so
        // lineNo in messages matches the file.
        if (line.empty() || line[0] == '#' || line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::vector<std::string> f = splitFields(line);
        // Every line, the header included, must have exactly ten fields: DomainMx plus the nine
        // server columns.
        if (f.size() != size_t(localdb::kServerColumnCount + 1))
            return fail("line " + std::to_string(lineNo) + ": " + std::to_string(f.size()) + " fields, 10 expected");
        if (header) {
            header = false;
            // Only the first column name is checked; the other nine header names are not compared
            // with the table's.
            if (f[0] != "DomainMx")
                return fail("the first line must name the columns");
            continue;
        }
        rows.push_back(std::move(f));
    }

    const std::string out = argv[2];
    const std::string tmp = out + ".tmp";
    // A leftover temporary file from an earlier failed run is removed, so CREATE TABLE runs on a
    // fresh file instead of failing on an existing table.
    std::remove(tmp.c_str());
    std::string error;
    sqlite3 *db = localdb::open(tmp, true, error);
    if (!db)
        return fail(error);
    // All inserts run in one transaction. ok chains the steps, so the first failure stops the
    // rest.
    bool ok = exec(db, "BEGIN") && exec(db, "CREATE TABLE MailServerList (DomainMx text, ImapAdds text, ImapPort integer, "
                                            "ImapSSLPort integer, SmtpAdds text, SmtpPort integer, SmtpSSLPort integer, "
                                            "PopAdds text, PopPort integer, PopSSLPort integer)");
    sqlite3_stmt *st = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO MailServerList VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr) == SQLITE_OK;
    for (size_t r = 0; ok && r < rows.size(); ++r) {
        sqlite3_reset(st);
        sqlite3_bind_text(st, 1, rows[r][0].c_str(), -1, SQLITE_TRANSIENT);
        for (int i = 0; i < localdb::kServerColumnCount; ++i) {
            const std::string &v = rows[r][size_t(i + 1)];
            if (localdb::isPortColumn(i))
                sqlite3_bind_int(st, i + 2, std::atoi(v.c_str()));
            else
                sqlite3_bind_text(st, i + 2, v.c_str(), -1, SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    ok = ok && exec(db, "COMMIT");
    // The message is read before the close, while the handle still holds it.
    if (!ok)
        error = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (!ok) {
        std::remove(tmp.c_str());
        return fail(error);
    }
    // OUT.db is replaced only after a full commit; a failed run leaves it as it was.
    if (std::rename(tmp.c_str(), out.c_str()) != 0)
        return fail("cannot rename into " + out);
    return 0;
}
