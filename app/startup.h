// The program's start and end: the application set up, the three windows
// created in order, the event loop, and the windows destroyed in reverse.
#pragma once

#include <string>

namespace veltris {

// The data folder (help file): <prefix>/share/veltris for a program in
// <prefix>/bin, found from where the program is.
std::string DataFolder();
// The application help file, in the data folder.
std::string ApplicationHelpFile();

// Creates the splash, the main window (running its creation handler) and the
// about window, and arranges for the event loop to show the splash.
void StartProgram();
// Destroys the windows in the reverse order of their creation and tells the
// help engine that the program ends.
void FinishProgram();

} // namespace veltris
