#pragma once
// Drag-and-drop reordering of a grid sorted by a stored order value (a card's contacts by
// "SortID", the customer list by custsortid).
#include <QtGlobal>
#include <vector>

namespace mt::customers {

// values: the rows' order values in the grid's (ascending) order; selected: the rows moved,
// in selection order; target: the row dropped on. Returns the new values.
// A contiguous block shifts the rows between it and the target by the block's size and
// takes target, target + 1, ... (moving down, the target first lowered by n - 1). Any
// other selection is taken out and put in before the target (moving up) or after it
// (moving down), and the rows take the existing values in their new order, so no two rows
// ever share a value that did not before.
std::vector<qint64> MoveSortValues(const std::vector<qint64> &values, const std::vector<int> &selected, int target);

} // namespace mt::customers
