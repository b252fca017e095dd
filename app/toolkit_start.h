// The toolkit's start, which opens the display: where there is none to open the window on (none
// named, or the one named does not answer), or no platform plugin works, the program ends with
// one line of its own on standard error and exit status 1, instead of the toolkit's generic
// advice and an abort.
#pragma once

#include <QApplication>
#include <memory>

namespace nodeterm {

// The exit status when the window cannot be opened.
inline constexpr int kNoDisplayStatus = 1;

// Creates the application object from `argc` and `argv` (which it keeps for its lifetime), or
// ends the program. The toolkit's messages of its start are held back meanwhile and passed on
// once it has started.
std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv);

}  // namespace nodeterm
