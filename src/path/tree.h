// The links of a fusion tree's path table, for the path object.
#pragma once

namespace kelto {

// The table lists the n nodes in pre-order, node i covering the positions
// idown[i] .. iup[i], the lower child right after its parent and the upper
// child after the lower child's subtree (2 s - 1 rows for s groups). Writes
// every node's size and its parent (counted from 1; 0 for the root).
// Returns false, with the outputs unfinished, when the table is not such a
// tree.
bool treeLinks(const int* idown, const int* iup, int n, int* parent,
               int* size);

}  // namespace kelto
