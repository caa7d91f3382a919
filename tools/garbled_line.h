// The simulator's line when it speaks at a rate and framing of its own: what
// it sends is given to the program as a receiver at the program's settings
// would take it, and what the program sends is taken as the scale's receiver
// would. The program's settings are read from the pseudo-terminal each time:
// its baud rate and stop bits; a pseudo-terminal keeps 8 data bits and no
// parity whatever the program asked, so its side counts as 8 data bits
// without parity.
#pragma once

#include "tools/line_garble.h"

#include <string>
#include <string_view>

namespace veltris::sim {

class GarbledLine {
public:
    // `device` is a descriptor of the pseudo-terminal's device side.
    GarbledLine(const Framing& own, int device) : own_(own), device_(device) {}

    // The program's side of the line as it is set now.
    Framing Program() const;
    std::string ToProgram(std::string_view bytes) const { return Garble(bytes, own_, Program()); }
    std::string FromProgram(std::string_view bytes) const { return Garble(bytes, Program(), own_); }

private:
    Framing own_;
    int device_;
};

} // namespace veltris::sim
