#include "platform/file_dialog.h"

#include "platform/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace veltris {

namespace {
TFileDialog::Answerer& answerer()
{
    static TFileDialog::Answerer a;
    return a;
}

} // namespace

// "Text files|*.txt|All files|*.*" as Qt's "Text files (*.txt)" entries. The
// pattern "*.*" means every file (on Linux it would only match names with a
// dot, hiding "README" or "scale-log"), so it becomes "*".
QStringList QtNameFilters(const std::string& filter)
{
    QStringList parts = QString::fromStdString(filter).split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& pattern : patterns)
            if (pattern.trimmed() == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        out << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return out;
}

void TFileDialog::SetAnswerer(Answerer a) { answerer() = std::move(a); }

namespace {
bool systemFileDialogs = false;
}

bool UsesSystemFileDialogs() { return systemFileDialogs; }
void UseSystemFileDialogs(bool on) { systemFileDialogs = on; }

bool TFileDialog::Execute(QWidget* parent)
{
    std::optional<std::string> chosen;
    if (answerer()) {
        chosen = answerer()(*this);
    } else {
        QFileDialog dialog(parent);
        // Windows' own common file dialogs are the ones its users know; on
        // Linux Qt's own chooser, the same under every desktop (a desktop's
        // chooser would come through a portal the offscreen and bare X
        // sessions lack).
        dialog.setOption(QFileDialog::DontUseNativeDialog, !UsesSystemFileDialogs());
        dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
        dialog.setWindowTitle(!Title.empty() ? QString::fromStdString(Title)
                              : kind_ == Kind::Open ? QStringLiteral("Open")
                                                    : QStringLiteral("Save As"));
        // The chosen file need not exist, and the dialog asks nothing about an
        // existing one: Save replaces it, Export asks itself, about the name
        // with its extension added.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        QStringList filters = QtNameFilters(Filter);
        dialog.setNameFilters(filters);
        if (FilterIndex >= 1 && FilterIndex <= filters.size())
            dialog.selectNameFilter(filters[FilterIndex - 1]);
        if (!FileName.empty()) {
            QFileInfo last(QString::fromStdString(FileName));
            dialog.setDirectory(last.absolutePath());
            dialog.selectFile(last.fileName());
        } else {
            dialog.setDirectory(QDir::currentPath());
        }
        if (RunModal(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = QDir::toNativeSeparators(dialog.selectedFiles().first()).toStdString();
    }
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

} // namespace veltris
