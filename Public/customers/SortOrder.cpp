/*
 * Computes the new order values for rows dragged in a grid, working on a copy and returning it
 * changed.
 */
#include "Public/customers/SortOrder.h"

#include <algorithm>

namespace mt::customers {

std::vector<qint64> MoveSortValues(const std::vector<qint64> &values, const std::vector<int> &selected, int target)
{
    std::vector<qint64> out = values;
    const int count = int(values.size());
    // The values come back unchanged when nothing is selected, the target lies outside the grid, a
    // selected row lies outside it, or the target is itself one of the moved rows.
    if (selected.empty() || target < 0 || target >= count)
        return out;
    std::vector<int> rows = selected;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.front() < 0 || rows.back() >= count || std::binary_search(rows.begin(), rows.end(), target))
        return out;
    const auto isSelected = [&](int row) { return std::binary_search(rows.begin(), rows.end(), row); };
    const int n = int(rows.size());
    // Contiguous block, e.g. values 1..5 with rows 1 and 2 dropped on row 4: rows 3 and 4 go from
    // 4,5 to 2,3, t becomes 5 - 2 + 1 = 4, and rows 1 and 2 take 4 and 5, giving 1,4,5,2,3.
    if (rows.back() - rows.front() + 1 == n) {
        const qint64 first = values[size_t(rows.front())];
        const qint64 last = values[size_t(rows.back())];
        qint64 t = values[size_t(target)];
        if (t < first) {
            for (int i = 0; i < count; ++i)
                if (!isSelected(i) && values[size_t(i)] >= t && values[size_t(i)] < first)
                    out[size_t(i)] = values[size_t(i)] + n;
        } else {
            for (int i = 0; i < count; ++i)
                if (!isSelected(i) && values[size_t(i)] > last && values[size_t(i)] <= t)
                    out[size_t(i)] = values[size_t(i)] - n;
            t = t - n + 1;
        }
        int k = 0;
        // The block takes t, t + 1, ... in selection order, not in row order.
        for (int row : selected)
            if (row >= 0 && row < count && isSelected(row))
                out[size_t(row)] = t + k++;
        return out;
    }
    // Scattered rows: a permutation of the values already there.
    std::vector<int> order;
    order.reserve(size_t(count));
    std::vector<int> moved;
    for (int row : selected)
        if (std::find(moved.begin(), moved.end(), row) == moved.end())
            moved.push_back(row);
    for (int i = 0; i < count; ++i) {
        if (isSelected(i))
            continue;
        // A target between the first and the last moved row counts as moving down, so the moved
        // rows go after it.
        if (i == target && target < rows.front())
            order.insert(order.end(), moved.begin(), moved.end());
        order.push_back(i);
        if (i == target && target > rows.front())
            order.insert(order.end(), moved.begin(), moved.end());
    }
    std::vector<qint64> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (int pos = 0; pos < count; ++pos)
        out[size_t(order[size_t(pos)])] = sorted[size_t(pos)];
    return out;
}

} // namespace mt::customers
