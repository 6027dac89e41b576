// For tests only: a way to make a named step of a run fail as if memory ran out there, which no
// test can bring about for real without starving the machine. Not for the programs' own use.
#pragma once

namespace korvane::detail {

// Called with the step's name where a step begins ("gathering" before each process's rows are
// unpacked on process 0, "aligning", "writing the aligned files", and every step of a sample); a
// test installs one that throws std::bad_alloc for the step it names. Null (no call) by default.
using Step_Hook = void (*)(const char* step);
void set_step_hook(Step_Hook hook);

// What the steps call; does nothing unless a test installed a hook.
void before_step(const char* step);

}  // namespace korvane::detail
