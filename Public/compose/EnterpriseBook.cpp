/*
 * Loads the enterprise address books saved as XML files, one file per domain, reading them line by
 * line rather than as one document. Each line holding an info element is parsed on its own, with
 * one repair attempt. Departments, groups and letterroll sections become tree nodes, and each
 * person entry also becomes a flat EaRow carrying a pinyin key. orderNodes arranges the nodes so
 * parents come before children and stores parent indexes. LoadEnterpriseBooks then numbers the
 * rows, and EaListRows and SearchEaRows select rows for a chosen node or a search text.
 */
#include "Public/compose/EnterpriseBook.h"
#include "Public/reception/EaBook.h"

#include "Public/core/uQvunit.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

namespace mt::compose {

namespace {

// A saved book larger than this is not one the download wrote.
constexpr qint64 kMaxBookBytes = 64LL << 20;
// Shorter lines cannot be an `info` element with attributes (the root's tags and blanks).
constexpr qsizetype kMinLine = 16;

// Returns the attributes of the first element when it is info, and nothing for any other element.
// wellFormed reports whether the whole line parsed.
std::optional<EaInfo> parseInfo(const QString &line, bool &wellFormed)
{
    // Each line is a document of its own: a DOCTYPE (and with it any entity) is refused,
    // so nothing outside the line is ever read.
    QXmlStreamReader xml(line);
    std::optional<EaInfo> info;
    bool first = true;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            wellFormed = false;
            return std::nullopt;
        }
        // Only the first start element is read; anything nested is only checked for
        // well-formedness.
        if (token == QXmlStreamReader::StartElement && first) {
            first = false;
            if (xml.name() != QLatin1String("info"))
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            EaInfo i;
            i.type = a.value(QLatin1String("type")).toString();
            i.id = a.value(QLatin1String("id")).toString();
            i.name = a.value(QLatin1String("name")).toString();
            i.parent = a.value(QLatin1String("parent")).toString();
            i.list = a.value(QLatin1String("list")).toString();
            i.remark = a.value(QLatin1String("remark")).toString();
            info = i;
        }
    }
    // A parse error discards even an info already read, so a half-valid line counts as broken.
    wellFormed = !xml.hasError();
    return wellFormed ? info : std::nullopt;
}

// Gives -1 for text that is not an integer, such as an empty parent attribute.
int parentNumber(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : -1;
}

bool hasAt(const QString &s) { return s.contains(QLatin1Char('@')); }

QString readBook(const QString &path)
{
    // A file being replaced by the download may fail once; the second read sees the new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QFile f(path);
        // A file over the size limit is also tried twice and then given up on.
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxBookBytes)
            continue;
        const QByteArray bytes = f.readAll();
        // Decodes the whole file in one pass; invalid bytes become replacement characters.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        return utf8.decode(bytes);  // the byte-order mark is dropped
    }
    wLog(QStringLiteral("TFMailAdds.GetEaXML -- cannot read ") + path);
    return {};
}

// A node before ordering, together with the container key that will become its parent index.
struct Pending
{
    EaNode node;
    QString parentKey;  // key of the container it belongs to; "" = top
};

// The nodes in an order where every parent comes before its children.
std::vector<EaNode> orderNodes(std::vector<Pending> &pending, const QHash<QString, int> &containers)
{
    const int n = int(pending.size());
    // A node whose parent key maps back to itself is treated as top-level.
    std::vector<int> parentOf(size_t(n), -1);
    for (int i = 0; i < n; ++i) {
        const auto it = containers.constFind(pending[size_t(i)].parentKey);
        if (it != containers.constEnd() && *it != i)
            parentOf[size_t(i)] = *it;
    }
    // children[0] holds the top-level nodes and children[i+1] the children of node i; the +1 lets
    // parent -1 use slot 0.
    std::vector<std::vector<int>> children(size_t(n) + 1);
    for (int i = 0; i < n; ++i)
        children[size_t(parentOf[size_t(i)] + 1)].push_back(i);

    std::vector<EaNode> out;
    std::vector<int> newIndex(size_t(n), -1);
    const auto walk = [&](int start, int outParent) {
        // Uses an explicit stack, so a deep department chain does not recurse. Children are pushed
        // in reverse so they come out in file order.
        std::vector<std::pair<int, int>> stack{{start, outParent}};
        while (!stack.empty()) {
            const auto [i, p] = stack.back();
            stack.pop_back();
            // Skipping visited nodes stops a ring of parents from looping forever.
            if (newIndex[size_t(i)] >= 0)
                continue;
            newIndex[size_t(i)] = int(out.size());
            EaNode node = pending[size_t(i)].node;
            node.parent = p;
            out.push_back(node);
            const auto &kids = children[size_t(i) + 1];
            for (auto k = kids.rbegin(); k != kids.rend(); ++k)
                stack.push_back({*k, newIndex[size_t(i)]});
        }
    };
    for (int top : children[0])
        walk(top, -1);
    // Departments whose parents name each other in a ring hang under the top node.
    for (int i = 0; i < n; ++i)
        if (newIndex[size_t(i)] < 0)
            walk(i, -1);
    return out;
}

void addBook(EnterpriseBooks &books, const QString &path)
{
    EaBook book;
    book.path = path;
    // File name without its last extension; e.g. corp.com.xml gives corp.com.
    book.domain = QFileInfo(path).completeBaseName();
    const int bookIndex = int(books.books.size());

    std::vector<Pending> pending;
    QHash<QString, int> containers;
    int section = -1;
    const QString text = readBook(path);
    // Each line is taken as one record, so an info element split over several lines is not read as
    // one.
    for (QStringView rawLine : QStringView(text).split(QLatin1Char('\n'))) {
        const QString line = TrimText(rawLine.toString());
        if (line.size() < kMinLine)
            continue;
        bool broken = false;
        const std::optional<EaInfo> parsed = ParseEaLine(line, &broken);
        // A broken line is logged (at most 200 characters) and skipped, and the rest of the book
        // still loads.
        if (broken) {
            wLog(QStringLiteral("TFMailAdds.GetXMLToDB 1 --") + book.domain + QStringLiteral(": ") + line.left(200));
            continue;
        }
        if (!parsed)
            continue;
        const EaInfo &info = *parsed;

        Pending p;
        p.node.info = info;
        p.node.text = info.name.trimmed();
        if (info.type == QLatin1String("addressbegin") || info.type == QLatin1String("groupbegin")) {
            // Departments and groups use separate id ranges, so keys carry a kind letter:
            // department 5 is "d5" and group 5 is "g5".
            const QChar kind = info.type.startsWith(QLatin1Char('a')) ? u'd' : u'g';
            // A parent of "0" marks a top-level container.
            p.parentKey = info.parent.trimmed() == QLatin1String("0") ? QString() : kind + info.parent.trimmed();
            // A later container with the same key replaces the earlier one in the map, so children
            // attach to the later one.
            containers.insert(kind + info.id.trimmed(), int(pending.size()));
        } else if (info.type == QLatin1String("letterrollbegin")) {
            // Letterroll entries after this line belong to this section until the next section
            // begins. The key uses the pending index, so two sections never share a key.
            section = int(pending.size());
            containers.insert(QStringLiteral("s%1").arg(section), section);
        } else if ((info.type == QLatin1String("child") || info.type == QLatin1String("groupchild")) && hasAt(info.id)) {
            const QChar kind = info.type == QLatin1String("child") ? u'd' : u'g';
            p.node.person = true;
            p.parentKey = kind + info.parent.trimmed();
            if (p.node.text.isEmpty())
                p.node.text = info.id.trimmed();
            // The row's mid stays 0 here; LoadEnterpriseBooks numbers all rows once every book is
            // read.
            books.rows.push_back({0, bookIndex, info.name, info.id, book.domain, parentNumber(info.parent), info.type, PinyinKey(info.name)});
        } else if (info.type == QLatin1String("letterroll") && hasAt(info.list)) {
            // A remark that is not blank replaces the name attribute as the shown name.
            const QString name = info.remark.trimmed().isEmpty() ? info.name : info.remark;
            p.node.person = true;
            p.node.text = name.trimmed().isEmpty() ? info.list.trimmed() : name.trimmed();
            // A letterroll that comes before any section start is top-level.
            p.parentKey = section >= 0 ? QStringLiteral("s%1").arg(section) : QString();
            books.rows.push_back({0, bookIndex, name, info.list, book.domain, parentNumber(info.parent),
                                  QStringLiteral("letterroll"), PinyinKey(name)});
        } else {
            continue;  // version, closing elements, entries without an address
        }
        pending.push_back(p);
    }
    // Nodes whose parent key names no container stay top-level.
    book.nodes = orderNodes(pending, containers);
    books.books.push_back(std::move(book));
}

} // namespace

std::optional<EaInfo> ParseEaLine(const QString &line, bool *broken)
{
    if (broken)
        *broken = false;
    const QString trimmed = TrimText(line);
    // The root's own tags and the XML declaration are no entries.
    if (trimmed.startsWith(QLatin1String("<?")) || trimmed.startsWith(QLatin1String("<address"))
        || trimmed.startsWith(QLatin1String("</address")))
        return std::nullopt;
    bool ok = false;
    std::optional<EaInfo> info = parseInfo(trimmed, ok);
    if (ok)
        return info;
    // Retries once with RepairEaLine's output, and only when it changed the line; otherwise the
    // line is reported broken.
    const QString repaired = mt::reception::RepairEaLine(trimmed);
    if (repaired != trimmed) {
        info = parseInfo(repaired, ok);
        if (ok)
            return info;
    }
    if (broken)
        *broken = true;
    return std::nullopt;
}

QString EnterpriseBookFolder() { return GetExePath() + QStringLiteral("Storage/TarvoEa"); }

EnterpriseBooks LoadEnterpriseBooks(const QString &folder)
{
    EnterpriseBooks books;
    for (const QString &path : GetXmlFiles(folder)) {
        // Only files ending in .xml; GetXmlFiles also lists names with ".xml" inside.
        if (!path.toLower().endsWith(QLatin1String(".xml")))
            continue;
        addBook(books, path);
    }
    // Row numbers run 1, 2, 3 across all books in load order.
    for (size_t i = 0; i < books.rows.size(); ++i)
        books.rows[i].mid = int(i) + 1;
    return books;
}

std::vector<const EaRow *> EaListRows(const EnterpriseBooks &books, int book, int node)
{
    std::vector<const EaRow *> out;
    if (book < 0 || book >= int(books.books.size()))
        return out;
    const EaBook &b = books.books[size_t(book)];
    // A negative node means the whole book, so node -1 lists every row of that book.
    if (node >= int(b.nodes.size()))
        return out;
    const EaInfo none;
    const EaInfo &info = node < 0 ? none : b.nodes[size_t(node)].info;
    const QString &t = info.type;
    // Ids are compared as integers. A non-numeric id gives -1, which the container cases reject.
    const int id = parentNumber(info.id);
    const int parent = parentNumber(info.parent);
    for (const EaRow &r : books.rows) {
        if (r.book != book)
            continue;
        bool take = false;
        if (node < 0)
            take = true;
        else if (t == QLatin1String("addressbegin"))
            take = r.eaType == QLatin1String("child") && id >= 0 && r.parentId == id;
        else if (t == QLatin1String("groupbegin"))
            take = r.eaType == QLatin1String("groupchild") && id >= 0 && r.parentId == id;
        else if (t == QLatin1String("child") || t == QLatin1String("groupchild"))
            take = r.eaType == t && r.parentId == parent && r.email == info.id;
        else if (t == QLatin1String("letterroll"))
            take = r.eaType == t && r.email == info.list;
        else if (t == QLatin1String("letterrollbegin"))
            take = r.eaType == QLatin1String("letterroll");
        if (take)
            out.push_back(&r);
    }
    return out;
}

std::vector<const EaRow *> SearchEaRows(const EnterpriseBooks &books, const QString &text)
{
    std::vector<const EaRow *> out;
    for (const EaRow &r : books.rows) {
        // Empty text returns every row. Name and address match case-insensitively; the pinyin key
        // is tested through PinyinKey::contains, which upper-cases the text.
        if (text.isEmpty() || r.name.contains(text, Qt::CaseInsensitive) || r.email.contains(text, Qt::CaseInsensitive)
            || r.key.contains(text))
            out.push_back(&r);
    }
    return out;
}

} // namespace mt::compose
