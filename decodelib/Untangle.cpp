// The decoding library: one raw message -> clHtml.Html, cltxt.txt, clmsg.txt in an
// output folder, transfer-decoded and byte for byte in the body's own charset.
#include "Public/mime/clMail.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The record handed out is owned per thread: it stays valid until the next call on the
// same thread, and nothing leaks however often the library is called.
struct ThreadRecord
{
    // The record handed back to the caller; its two charset pointers are set to point into the
    // strings beside it, so all three live and are reset together.
    clMail rec{};
    std::string text, html;
};
thread_local ThreadRecord t_record;

// One chosen body part: found marks the slot as taken, so only the first matching part fills it.
struct Body
{
    bool found = false;
    std::string charset;
    std::string bytes;
};

// Lowers ASCII letters only; a null pointer gives an empty string.
std::string lower(const char *s)
{
    std::string out(s ? s : "");
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

// Strips every byte up to 0x20 (spaces and control characters) from both ends.
std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

// Writing through the part's data wrapper undoes its transfer encoding, so the result is the raw
// body bytes in their own charset; a part with no content gives an empty string.
std::string decodedBytes(GMimeObject *o)
{
    std::string out;
    GMimeDataWrapper *w = g_mime_part_get_content(GMIME_PART(o));
    if (!w)
        return out;
    GMimeStream *mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(w, mem);
    GByteArray *arr = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    out.assign(reinterpret_cast<const char *>(arr->data), arr->len);
    g_object_unref(mem);
    return out;
}

// Sets type lowercased, e.g. "Text/HTML" becomes "text/html", and text/plain when the part has no
// content type; only a leaf text part that is not marked as an attachment counts.
bool isTextBody(GMimeObject *o, std::string &type)
{
    GMimeContentType *ct = g_mime_object_get_content_type(o);
    type = ct ? lower(ct->type) + "/" + lower(ct->subtype) : std::string("text/plain");
    GMimeContentDisposition *d = g_mime_object_get_content_disposition(o);
    const std::string disp = d ? lower(g_mime_content_disposition_get_disposition(d)) : std::string();
    return GMIME_IS_PART(o) && type.rfind("text/", 0) == 0 && disp != "attachment";
}

// False when the file cannot be opened, fewer bytes were written than given, or closing fails.
bool writeFile(const std::string &dir, const char *name, const std::string &bytes)
{
    const std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" __attribute__((visibility("default"))) clMail *UntangleD(const char *FileName, const char *OutDir)
{
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    ThreadRecord &tr = t_record;
    // Cleared before any check, so a call that returns null leaves no values from the previous
    // call behind.
    tr.rec = clMail{};
    tr.text.clear();
    tr.html.clear();
    if (!FileName || !OutDir)
        return nullptr;

    FILE *fp = std::fopen(FileName, "rb");
    if (!fp)
        return nullptr;
    GMimeStream *stream = g_mime_stream_file_new(fp);  // owns fp
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_object_unref(stream);
    GMimeMessage *msg = g_mime_parser_construct_message(parser, nullptr);
    g_object_unref(parser);
    if (!msg)
        return nullptr;

    GMimeObject *top = g_mime_message_get_mime_part(msg);
    const bool multipart = top && GMIME_IS_MULTIPART(top);
    const char *topCs = top ? g_mime_object_get_content_type_parameter(top, "charset") : nullptr;
    // A single-part message takes this charset, falling back to iso-8859-1; in a multipart each
    // part's own charset is used, or "" when it has none.
    const std::string messageCharset = topCs ? topCs : "iso-8859-1";

    Body html, text, first;
    std::vector<GMimeObject *> stack;
    if (top)
        stack.push_back(top);
    while (!stack.empty()) {
        GMimeObject *o = stack.back();
        stack.pop_back();
        if (GMIME_IS_MULTIPART(o)) {
            GMimeMultipart *mp = GMIME_MULTIPART(o);
            // Children are pushed last to first so they pop in document order: for [text/plain,
            // text/html] the plain part is visited first.
            for (int i = g_mime_multipart_get_count(mp) - 1; i >= 0; --i)
                stack.push_back(g_mime_multipart_get_part(mp, i));
            continue;
        }
        std::string type;
        if (!isTextBody(o, type))
            continue;
        // A text/plain part first seen fills both text and first; a later text/html fills html
        // only.
        Body *slots[] = {type == "text/html" ? &html : nullptr, type == "text/plain" ? &text : nullptr, &first};
        for (Body *b : slots) {
            if (!b || b->found)
                continue;
            const char *cs = g_mime_object_get_content_type_parameter(o, "charset");
            b->found = true;
            b->charset = multipart ? (cs ? cs : "") : messageCharset;
            b->bytes = decodedBytes(o);
        }
    }
    g_object_unref(msg);

    const std::string dir = OutDir;
    if (html.found) {
        if (!writeFile(dir, "clHtml.Html", html.bytes))
            return nullptr;
        tr.html = trim(html.charset);
        tr.rec.HasHtml = true;
    }
    if (text.found) {
        if (!writeFile(dir, "cltxt.txt", text.bytes))
            return nullptr;
        tr.text = trim(text.charset);
        tr.rec.HasText = true;
    }
    // The message text prefers html, then plain, then the first text part of any subtype, and is
    // written only when it holds more than whitespace.
    const Body &msgText = html.found ? html : text.found ? text : first;
    if (msgText.found && !trim(msgText.bytes).empty()) {
        if (!writeFile(dir, "clmsg.txt", msgText.bytes))
            return nullptr;
        tr.rec.HasMsg = true;
    }
    // An empty charset becomes nullptr rather than a pointer to an empty string.
    tr.rec.TextCharSet = tr.text.empty() ? nullptr : tr.text.data();
    tr.rec.HtmlCharSet = tr.html.empty() ? nullptr : tr.html.data();
    return &tr.rec;
}
