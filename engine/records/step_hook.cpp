/*
 * Keeps one process-wide hook in an atomic pointer; before_step calls it with the step name when
 * set.
 */
#include "engine/records/step_hook.h"

#include <atomic>

namespace korvane::detail {
namespace {
std::atomic<Step_Hook> hook{nullptr};
}  // namespace

void set_step_hook(Step_Hook h) { hook.store(h); }

void before_step(const char* step) {
    if (const Step_Hook h = hook.load(std::memory_order_relaxed)) h(step);
}

}  // namespace korvane::detail
