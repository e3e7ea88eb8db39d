#include "app/QtDialogs.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace tavric {

namespace {

// "*.bin" -> "bin": what QFileDialog appends to a name typed without extension.
QString Suffix(const std::string& defaultExt) {
    QString ext = QString::fromStdString(defaultExt);
    while (ext.startsWith('*') || ext.startsWith('.')) ext.remove(0, 1);
    return ext;
}

bool RunFileDialog(QFileDialog::AcceptMode mode, const FileDialogSpec& request, std::string& path) {
    QFileDialog dialog(nullptr);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilter(QtFileFilter(request.filter));
    dialog.setDefaultSuffix(Suffix(request.defaultExt));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    path = QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString();
    return true;
}

}  // namespace

int QtDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(nullptr);
    box.setText(QString::fromStdString(text));
    box.setWindowTitle(QString::fromStdString(caption));
    const unsigned icon = flags & 0xF0u;
    if (icon == kMbIconStop) box.setIcon(QMessageBox::Critical);
    else if (icon == kMbIconWarning) box.setIcon(QMessageBox::Warning);
    if ((flags & 0x0Fu) == kMbOkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    // Closing the box without a choice counts as Cancel where Cancel is offered.
    const int answer = box.exec();
    if (answer == QMessageBox::Ok) return kIdOk;
    return (flags & 0x0Fu) == kMbOkCancel ? kIdCancel : kIdOk;
}

bool QtDialogs::OpenFile(const FileDialogSpec& request, std::string& path) {
    return RunFileDialog(QFileDialog::AcceptOpen, request, path);
}

bool QtDialogs::SaveFile(const FileDialogSpec& request, std::string& path) {
    return RunFileDialog(QFileDialog::AcceptSave, request, path);
}

void QtDialogs::ShowException(const std::string& message) {
    MessageBox(message, ApplicationTitle(), kMbOk | kMbIconStop);
}

std::string ApplicationTitle() {
    const QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty()) return QCoreApplication::applicationName().toStdString();
    return QFileInfo(program).completeBaseName().toStdString();
}

QString QtFileFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        filters << QString("%1 (%2)").arg(parts[i], patterns);
    }
    return filters.join(";;");
}

}  // namespace tavric
