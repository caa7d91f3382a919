#include "ui/sample_id_field.h"

#include "scale/weighings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace veltris {

TSampleIdField::TSampleIdField(WeighingList& list, QWidget* parent) : QWidget(parent), list_(list)
{
    NextId = new QLineEdit(QString::fromStdString(list_.NextId()), this);
    NextId->setObjectName(QStringLiteral("NextId"));
    NextId->setPlaceholderText(QStringLiteral("none"));
    NextId->setMaxLength(64);
    NextId->setToolTip(QStringLiteral("The ID of the next weighing, typed or scanned; it counts on after each "
                                      "weighing (S-009, S-010, ...)"));
    auto* label = new QLabel(QStringLiteral("Next &ID:"), this);
    label->setBuddy(NextId);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    layout->addWidget(NextId, 1);
    // Enter ends an ID (a scanner's too), as does leaving the field; the
    // text is selected, so the next scan replaces it.
    connect(NextId, &QLineEdit::editingFinished, this, [this] { take(); });
    connect(NextId, &QLineEdit::returnPressed, this, [this] { NextId->selectAll(); });
    list_.OnNextId = [this] {
        // An ID being typed is not overwritten under the user's hands.
        if (!(NextId->hasFocus() && NextId->isModified()))
            NextId->setText(QString::fromStdString(list_.NextId()));
    };
}

TSampleIdField::~TSampleIdField() { list_.OnNextId = nullptr; }

void TSampleIdField::take()
{
    list_.SetNextId(NextId->text().trimmed().toStdString());
    NextId->setModified(false);
}

} // namespace veltris
