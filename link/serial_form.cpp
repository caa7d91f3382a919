/*
 * Builds a fixed-size dialog for choosing serial line settings and the tooltips that tell which
 * device a port item leads to. List positions are the data format: Preset turns each enum value
 * into an index and Chosen casts the index back, so the items must stay in the order of the enum
 * values. Preset is meant to run before the dialog is shown, and Chosen to be read after it was
 * accepted. Nothing here opens a port or stores settings.
 */
#include "link/serial_form.h"

#include "link/port_map.h"

#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace veltris {

namespace {
// The caption takes the space between labelX and the list less a gap of 4: with 8 and 80 it is 68
// wide. Both widgets belong to `parent`, which deletes them.
QComboBox* makeList(QWidget* parent, const char* label, int labelX, int listX, int y,
                    const QStringList& items)
{
    auto* caption = new QLabel(QString::fromLatin1(label), parent);
    caption->setGeometry(labelX, y + 3, listX - labelX - 4, 15);
    auto* list = new QComboBox(parent);
    list->setEditable(false); // the user can only pick an item
    list->addItems(items);
    list->setGeometry(listX, y, 89, 21);
    caption->setBuddy(list);
    return list;
}

} // namespace

// Takes one of two forms: a single line starting from the item when the system names the port or
// the device is absent, otherwise the path with extra lines below it.
QString PortTooltip(const PortDevice& d, const QString& item)
{
    if (!d.systemName.empty() || d.refusal == PortRefusal::Absent) {
        QString tip = item.isEmpty() ? QString() : item + QStringLiteral(" \u2192 ");
        tip += QString::fromStdString(d.refusal == PortRefusal::Absent ? d.path : d.systemName);
        if (!d.byIdName.empty())
            tip += QStringLiteral(", ") + QString::fromStdString(d.byIdName);
        if (d.refusal == PortRefusal::Absent)
            tip += QStringLiteral(", not plugged in");
        return tip;
    }
    QString tip = QString::fromStdString(d.path);
    // Empty when the path does not exist, so no target is shown then; a path that is no link
    // resolves to itself and is not repeated.
    const QString target = QFileInfo(tip).canonicalFilePath();
    if (!target.isEmpty() && target != tip)
        tip += QStringLiteral(" (") + target + QStringLiteral(")");
    // The stable name is left out when the path or its target already contains it.
    if (!d.byIdName.empty() && tip.indexOf(QString::fromStdString(d.byIdName)) < 0)
        tip += QStringLiteral("\n") + QString::fromStdString(d.byIdName);
    if (d.console)
        tip += d.refusal == PortRefusal::Console ? QStringLiteral("\nthe system console: opened only when you name it")
                         : QStringLiteral("\nthe system console");
    return tip;
}

namespace {
template <typename E> int position(E value) { return static_cast<int>(value); }
// With nothing selected currentIndex() is -1, which becomes the first value instead of an invalid
// enum.
template <typename E> E valueAt(const QComboBox* list) { return static_cast<E>(std::max(0, list->currentIndex())); }
} // namespace

TSerialFrm::TSerialFrm(const std::vector<PortDevice>& devices, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Communication Settings"));
    setFixedSize(395, 146);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    CommonGroup = new QGroupBox(QStringLiteral("Common Settings"), this);
    CommonGroup->setGeometry(8, 8, 377, 97);
    ComboBox1 = makeList(CommonGroup, "Comm Port", 8, 80, 16,
                         {"COM 1", "COM 2", "COM 3", "COM 4"});
    // Which device each port stands for on this machine, shown as the
    // item's tooltip: its path and, for an adapter, its stable name.
    for (int i = 0; i < ComboBox1->count() && static_cast<size_t>(i) < devices.size(); ++i)
        ComboBox1->setItemData(i, PortTooltip(devices[static_cast<size_t>(i)], ComboBox1->itemText(i)), Qt::ToolTipRole);
    // The rate's position in kBaudRates serves as its TBaudRate value, so both must keep the same
    // order.
    QStringList rates;
    for (uint32_t rate : kBaudRates)
        rates << QString::number(rate);
    ComboBox2 = makeList(CommonGroup, "Baud Rate", 8, 80, 40, rates);
    ComboBox3 = makeList(CommonGroup, "Stop Bits", 8, 80, 64, {"1", "1.5", "2"});
    ComboBox4 = makeList(CommonGroup, "Data Bits", 200, 272, 16, {"5", "6", "7", "8"});
    ComboBox5 = makeList(CommonGroup, "Parity", 200, 272, 40, {"None", "Odd", "Even", "Mark", "Space"});


    OkButton = new QPushButton(QStringLiteral("OK"), this);
    OkButton->setGeometry(222, 112, 75, 25);
    CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    CancelButton->setGeometry(310, 112, 75, 25);
    // Neither button is bound to Enter.
    OkButton->setAutoDefault(false);
    CancelButton->setAutoDefault(false);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TSerialFrm::keyPressEvent(QKeyEvent* e)
{
    // QDialog would reject on Escape and click a default button on Enter; accepting the event here
    // also keeps it from going further.
    if (e->key() == Qt::Key_Escape || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

void TSerialFrm::Preset(const LinkSettings& s)
{
    ComboBox1->setCurrentIndex(position(s.Port));
    ComboBox2->setCurrentIndex(position(s.BaudRate));
    ComboBox3->setCurrentIndex(position(s.StopBits));
    ComboBox4->setCurrentIndex(position(s.DataBits));
    ComboBox5->setCurrentIndex(position(s.Parity));
}

// The lists are independent, so 1.5 stop bits can be chosen with 8 data bits; BuildLineConfig
// refuses that pair later.
LinkSettings TSerialFrm::Chosen() const
{
    LinkSettings s;
    s.Port = valueAt<TPortType>(ComboBox1);
    s.BaudRate = valueAt<TBaudRate>(ComboBox2);
    s.StopBits = valueAt<TStopBits>(ComboBox3);
    s.DataBits = valueAt<TDataBits>(ComboBox4);
    s.Parity = valueAt<TParityBits>(ComboBox5);
    return s;
}

} // namespace veltris
