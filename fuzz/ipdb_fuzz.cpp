// libFuzzer target: the bytes are an IP-location file. Every lookup path runs over it
// (the search at a few addresses and at one taken from the input, each record's texts and
// the release date); sanitizers and hangs are the findings.
#include "Public/reading/QueryIPLocal.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    TQQWry db(bytes);
    quint32 probe = 0;
    if (size >= 12)
        std::memcpy(&probe, data + 8, 4);
    for (quint32 v : {0u, 1u, 0x01020304u, 0x7F000001u, 0xFFFFFFFFu, probe}) {
        const quint32 id = db.GetIPRecordID(v);
        (void)db.GetIPMsg(id);
    }
    // Every record's texts, capped so that one input stays quick.
    const quint32 n = std::min<quint32>(db.GetIPRecordNum(), 64);
    for (quint32 id = 0; id <= n + 1; ++id)
        (void)db.GetIPMsg(id);
    (void)db.GetIPLocation(probe);
    (void)db.GetQQWryDate();
    return 0;
}
