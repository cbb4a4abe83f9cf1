#pragma once
// The decoding library's result record, shared by the library and its callers (no Qt here:
// the library is built without it).
#include <cstddef>

extern "C" {

#pragma pack(push, 1)
// Charsets are zero-terminated 8-bit texts (null when empty). The record and its texts
// belong to the library: they stay valid until the next UntangleD call on the same
// thread (or until the library is unloaded); the caller copies what it needs and
// never frees anything.
struct clMail
{
    char *TextCharSet;
    char *HtmlCharSet;
    bool HasText;
    bool HasHtml;
    bool HasMsg;
};
#pragma pack(pop)

typedef clMail *(*UntangleDFunc)(const char *FileName, const char *OutDir);
}

static_assert(sizeof(clMail) == 2 * sizeof(char *) + 3, "clMail is packed");
static_assert(offsetof(clMail, HasText) == 2 * sizeof(char *), "clMail layout");

