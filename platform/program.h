// What the system tells the program of itself: the arguments it was started
// with, its own file, and the console it prints to.
#pragma once

#include <QString>

#include <string>
#include <vector>

namespace veltris {

// The arguments as the user typed them, less the program's name, each in
// UTF-8 like every name here.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Before the program prints (its usage, its version, a list): where it has
// no console of its own, the console of the prompt it was started from.
void PrintToParentConsole();

// The program's own file, links resolved.
QString ProgramFile();

} // namespace veltris
