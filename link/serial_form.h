// The link settings dialog, "Communication Settings": five drop-down lists
// (port, baud rate, stop bits, data bits, parity), OK and Cancel.
#pragma once

#include "link/link_settings.h"
#include "link/port_map.h"

#include <QDialog>

class QComboBox;
class QGroupBox;
class QPushButton;

namespace veltris {

// The tooltip of a port's item: the device's path, what it leads to, and an
// adapter's stable name. Where the system names its ports itself (Windows),
// the item, the system's port and what it is: "COM 1 \u2192 COM7, USB-SERIAL CH340".
QString PortTooltip(const PortDevice& device, const QString& item = {});

class TSerialFrm : public QDialog {
public:
    // `devices`: the device each port stands for, as the channel resolved
    // them (COM1 first), which the port list's tooltips name.
    explicit TSerialFrm(const std::vector<PortDevice>& devices, QWidget* parent = nullptr);

    // Selects in each list the position of the setting's value.
    void Preset(const LinkSettings& settings);
    // The values selected in the lists.
    LinkSettings Chosen() const;

    QComboBox* ComboBox1; // port
    QComboBox* ComboBox2; // baud rate
    QComboBox* ComboBox3; // stop bits
    QComboBox* ComboBox4; // data bits
    QComboBox* ComboBox5; // parity
    QGroupBox* CommonGroup;
    QPushButton* OkButton;
    QPushButton* CancelButton;

protected:
    // Neither button is bound to Enter or Esc: only a click (or the window's
    // close box) ends the dialog.
    void keyPressEvent(QKeyEvent* e) override;
};

} // namespace veltris
