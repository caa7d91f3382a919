#include "platform/program.h"

#include <QFileInfo>

namespace veltris {

// The arguments are bytes, taken as the UTF-8 they are on the desktop.
std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

// Standard output and error are the terminal's, or wherever the caller put them.
void PrintToParentConsole() {}

QString ProgramFile() { return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(); }

} // namespace veltris
