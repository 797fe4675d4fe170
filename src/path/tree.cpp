/*
 * Links are derived in two passes, sizes first, because locating an upper child takes its lower
 * sibling's size.
 */
#include "path/tree.h"

namespace kelto {

bool treeLinks(const int* idown, const int* iup, int n, int* parent,
               int* size) {
  for (int i = 0; i < n; ++i) {
    size[i] = iup[i] - idown[i] + 1;
    if (size[i] < 1) return false;
    parent[i] = 0;
  }
  for (int i = 0; i < n; ++i) {
    if (size[i] == 1) continue;
    const int lower = i + 1;
    if (lower >= n) return false;
    // A lower child of size 2 fills 3 rows, putting upper at i + 4.
    const long upper = i + 2L * size[lower];
    if (upper >= n) return false;
    parent[lower] = i + 1;
    parent[upper] = i + 1;
  }
  return true;
}

}  // namespace kelto
