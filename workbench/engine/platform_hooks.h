// What the facade needs from the platform it runs on: a modal warning and the programs of the MPI
// pipeline's launch. The window installs its own message box; tests override both.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace korvane::wb {

// Shows a modal warning; the default prints "<caption>: <text>" to stderr. The window installs a
// QMessageBox handler. May be called from a worker thread (the window's handler must marshal to the
// GUI thread with a blocking queued call).
using MessageBoxHandler = std::function<void(const std::string& text, const std::string& caption)>;
void set_message_box_handler(MessageBoxHandler h);
void show_message_box(const std::string& text, const std::string& caption);

// The launcher and pipeline programs used by Parallel_Pipeline. Defaults: "mpiexec" (PATH lookup)
// and the directory of /proc/self/exe + "/KORVANE_Pipeline". Tests override them.
void set_launcher_programs(std::string launcher, std::string pipeline);
// {launcher, pipeline} as set, the pipeline defaulted beside this program.
std::pair<std::string, std::string> launcher_programs();
std::string default_pipeline_program();

}  // namespace korvane::wb
