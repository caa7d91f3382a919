// Finding what a scale on a port speaks: its line settings, and whether its
// lines are understood as weighings. The port is listened to at each common
// setting in turn (link/line_listen.h), and the setting picked is the one
// under which a person would see the scale's lines: lines read as readings
// first, then printable text with regular line ends; bytes that are no text
// and frames the driver counts as errors count against a setting.
//
// A scale that sends nothing by itself is sent its read command once at each
// setting, never anything that changes its state (no tare, no zero), and
// only after the user has said yes.
#pragma once

#include "link/link_settings.h"
#include "link/serial_device.h"

#include <functional>
#include <string>

namespace veltris {

enum class FindOutcome {
    Weighings, // lines understood as readings
    Text,      // printable lines no family of scale output understands
    Noise,     // bytes, but no text at any setting
    Silence,   // nothing at all
    Held,      // another program holds the port
    Failed,    // the port cannot be opened or read (`why` says why)
    Stopped,   // the user stopped the search
};

enum class SentHow { Continuously, NowAndThen, WhenAsked };

struct FindResult {
    FindOutcome outcome = FindOutcome::Silence;
    LinkSettings settings; // for Weighings and Text
    std::string sample;    // a line as it came, for Weighings and Text
    SentHow how = SentHow::Continuously;
    bool asked = false;    // the read command was sent
    std::string why;       // for Failed
};

struct FindOptions {
    // Asked once nothing has come at all, before anything is sent: whether
    // to send the read command; no means the user presses the scale's print
    // key instead, and the settings are listened to again, longer.
    std::function<bool()> mayAsk;
    // Told what the search does now ("COM1 at 9600 bit/s").
    std::function<void(const std::string&)> progress;
    // The times of the search, as a factor (1: as a user sees them);
    // VELTRIS_FIND_SCALE_PACE sets it in the tests.
    double pace = 1.0;
};

// The pace VELTRIS_FIND_SCALE_PACE gives (a number between 0.05 and 1), else 1.
double ListeningPace();

// Searches the port `port` at device `path`. Returns Stopped as soon as
// `stop` is given. The device is closed again when it returns.
FindResult FindScale(TPortType port, const std::string& path, const FindOptions& options, const StopSignal& stop);

// The sentence a result is said in, after "COM1 (/dev/ttyUSB0): ".
std::string ResultWords(const FindResult& result);

} // namespace veltris
