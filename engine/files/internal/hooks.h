// Moments of a set's life that tests drive: a stop, an error or another run's set arriving just
// then. Serves engine/files and its tests alone. Each hook is nullptr (nothing called) by default.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvane::files {

// After each rename of a set's commit, with the number renamed so far; the stop signals are held.
void set_rename_hook(void (*hook)(std::size_t renamed));
// After each removal of remove_result_set, with the number removed so far; the stop signals are held.
void set_removal_hook(void (*hook)(std::size_t removed));
// When a set finds the output folder's lock held by another and is about to wait for it.
void set_lock_wait_hook(void (*hook)());
// After each name the clash probe creates or removes in its folder, with the number so far.
void set_probe_hook(void (*hook)(std::size_t step));
// How long a set waits for another run's hold on the output folder's lock before it says so (3 s).
void set_lock_notice_delay(std::chrono::milliseconds delay);
std::chrono::milliseconds lock_notice_delay();

void call_rename_hook(std::size_t renamed);
void call_removal_hook(std::size_t removed);
void call_lock_wait_hook();
void call_probe_hook(std::size_t step);

}  // namespace korvane::files
