// The program's whole run, the body of main(): the options that end at once,
// the start that overlaps the decoder workers' and the fonts' loading with
// the window system's, the main window (and the viewer on a picture given
// on the command line), the event loop.
#pragma once

#include <functional>

namespace vantile {

// Told each step of the start as it is reached: "application" (the
// application object exists), "init" (its set-up is done), "started" (the
// windows are made and shown, the event loop comes next).
using StartStep = std::function<void(const char* step)>;

// Runs the program on its command line; returns the exit status.
int RunProgram(int argc, char** argv, const StartStep& step = {});

} // namespace vantile
