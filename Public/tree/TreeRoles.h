#pragma once
// What a folder tree's item model answers beside its caption, for readers that do not know
// the tree module (the host's state file).
#include <QtCore/qnamespace.h>

namespace mt::tree {

// The node's count text, "(n)" or empty; drawn after the caption, not part of it.
constexpr int CountRole = Qt::UserRole + 2;

} // namespace mt::tree
