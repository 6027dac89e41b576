// Putting a list in a computed order without a second copy of it.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace korvane {

// Moves items so that place k holds the item that was at order[k]; order must be a permutation of
// 0..items.size()-1 and is used up (every entry ends equal to its place). Each cycle of the
// permutation is followed with one item held aside, so the only extra room is one item: a list of
// a million aligned rows would need hundreds of megabytes more for a second list.
template <class T>
void arrange_in_order(std::vector<T>& items, std::vector<std::size_t>& order) {
    for (std::size_t start = 0; start < items.size(); ++start) {
        if (order[start] == start) continue;
        T held = std::move(items[start]);
        for (std::size_t k = start;;) {
            const std::size_t from = order[k];
            order[k] = k;
            if (from == start) {
                items[k] = std::move(held);
                break;
            }
            items[k] = std::move(items[from]);
            k = from;
        }
    }
}

}  // namespace korvane
