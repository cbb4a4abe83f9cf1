// Putting the ten shards' sorted rows together into one list per date group.
#include "plugins/letterroll/LetterRollModel.h"

#include <gtest/gtest.h>

using namespace letterroll;

namespace {

// Parts of (group, date key, id) rows, each group already in the order asked for.
struct Row
{
    int group;
    qint64 key;
    int id;
};

std::vector<GroupedRows> partsOf(const std::vector<std::vector<Row>> &parts, bool ascending)
{
    std::vector<GroupedRows> out(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        auto store = std::make_shared<RowStore>();
        for (const Row &r : parts[p]) {
            EMailDisp &m = store->add();
            m.MailID = r.id;
            m.DateKey = r.key;
            m.Subject = QString::number(r.id);
            out[p].add(r.group, m);
        }
        out[p].stores.push_back(store);
        for (auto &g : out[p].groups)
            SortRows(g, ascending);
    }
    return out;
}

} // namespace

// Shards merged one by one as they end (in any order) give one sort over all rows.
TEST(MergeRows, EqualsOneSortOverAllParts)
{
    const std::vector<std::vector<Row>> parts = {
        {{9, 500, 10}, {9, 300, 20}, {3, 100, 30}},
        {},                                            // a shard without rows
        {{9, 500, 11}, {9, 500, 1}, {9, 700, 41}},     // equal dates: the id decides
        {{3, 100, 2}, {3, 900, 12}, {GroupPinned, 1, 5}},
        {{9, 300, 22}},
    };
    for (bool ascending : {false, true}) {
        SCOPED_TRACE(ascending ? "ascending" : "descending");
        std::vector<GroupedRows> in = partsOf(parts, ascending);
        std::vector<std::weak_ptr<RowStore>> stores;
        for (const GroupedRows &p : in)
            stores.push_back(p.stores.front());
        GroupedRows want;
        for (const GroupedRows &p : in)
            for (int g = 0; g < GroupCount; ++g)
                want.groups[size_t(g)].insert(want.groups[size_t(g)].end(), p.groups[size_t(g)].begin(), p.groups[size_t(g)].end());
        for (auto &g : want.groups)
            SortRows(g, ascending);

        GroupedRows got;
        for (size_t i : {3, 0, 1, 4, 2})
            MergeRows(got, std::move(in[i]), ascending);
        EXPECT_EQ(got.size(), 10);
        for (int g = 0; g < GroupCount; ++g) {
            std::vector<int> a, b;
            for (const RowRef &m : got.groups[size_t(g)])
                a.push_back(m.row->MailID);
            for (const RowRef &m : want.groups[size_t(g)])
                b.push_back(m.row->MailID);
            EXPECT_EQ(a, b) << "group " << g;
        }
        EXPECT_EQ(got.groups[9].front().row->Subject, ascending ? QStringLiteral("20") : QStringLiteral("41"));
        // The merged rows own every part's records: they outlive the parts.
        for (const GroupedRows &p : in)
            EXPECT_EQ(p.size(), 0);
        in.clear();
        want = {};
        for (const auto &st : stores)
            EXPECT_FALSE(st.expired());
    }
}
