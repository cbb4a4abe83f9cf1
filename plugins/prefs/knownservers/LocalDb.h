#pragma once
// The known-server file local.db: an SQLCipher database (3.x default format) holding the
// one table MailServerList. Shared by the reader program and the build tool that makes it.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <string>

namespace localdb {

// The columns after DomainMx, in the table's order.
inline constexpr const char *kServerColumns[] = {"ImapAdds", "ImapPort", "ImapSSLPort", "SmtpAdds", "SmtpPort",
                                                 "SmtpSSLPort", "PopAdds", "PopPort", "PopSSLPort"};
inline constexpr int kServerColumnCount = 9;

inline bool isPortColumn(int i)
{
    return i != 0 && i != 3 && i != 6;
}

// Opens path with the build's key (read-only unless writable) and checks that the key fits.
// Null with error set on failure.
sqlite3 *open(const std::string &path, bool writable, std::string &error);

} // namespace localdb
