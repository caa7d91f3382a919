// The program's start and end: the application set up, the three windows
// created in order, the event loop, and the windows destroyed in reverse.
#pragma once

#include <string>

namespace veltris {

class Recording;
class ReceiveRecording;

// The data folder (help file): <prefix>/share/veltris for a program in
// <prefix>/bin, found from where the program is.
std::string DataFolder();
// The application help file, in the data folder.
std::string ApplicationHelpFile();

// Started from the menu: makes ~/Veltris the current folder, creating it when
// missing. A folder made now is given a settings file with the design
// defaults, so that the first start reads them and opens COM1 instead of
// greeting the user with a missing file; a folder that exists is left as it
// is. Returns false when the folder cannot be used (the current folder stays).
bool EnterDesktopFolder();

// Creates the splash, the main window (handed `recording` before its creation
// handler runs) and the about window, and arranges for the event loop to show
// the splash.
void StartProgram(Recording* recording = nullptr);
// The recording's recovery and problems are told once the main window is on
// the screen and its first activation has laid it out (at once when there is
// no main window); each problem later on as it happens.
void ReportOnceMainWindowLaidOut(ReceiveRecording& recording);
// --weighings: the Weighings window opens beside the main window once the
// main window has first been activated, leaving the focus there.
void ShowWeighingsWithMainWindow();
// --type TEMPLATE: each weighing is typed into the active window from the
// start, in that layout; the settings keep what the user chose.
void TypeFromTheStart(const std::string& templ);
// Destroys the windows in the reverse order of their creation and tells the
// help engine that the program ends.
void FinishProgram();

} // namespace veltris
