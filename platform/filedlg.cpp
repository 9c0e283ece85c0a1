// The standard file dialog: Qt's own (non-native) file dialog, run modally
// in the program's loop, that never hands back a name that does not fit.
#include "window.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <cstring>

namespace {

// Refuses, inside the dialog, a name whose bytes and terminating zero do
// not fit the caller's buffer; the dialog stays open for another name.
class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && files.first().toUtf8().size() + 1 > CCHMAXPATH) {
            QMessageBox::warning(this, windowTitle(),
                                 QStringLiteral("The file name is too long. Choose a shorter "
                                                "name or another folder."));
            return;
        }
        QFileDialog::accept();
    }
};

// The program keeps no settings between runs, but Qt's file dialog keeps its
// folder history in the user's QtProject.conf. Qt's user settings are
// pointed at a place where no file can be made (under a device), so nothing
// is written and nothing is read.
void KeepNoSettings()
{
    static bool done = false;
    if (done)
        return;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
    done = true;
}

}  // namespace

HWND APIENTRY WinFileDlg(HWND, HWND hwndOwner, PFILEDLG pfild)
{
    if (!pfild || !QApplication::instance())
        return NULLHANDLE;
    pfild->lReturn = DID_CANCEL;
    pfild->lSRC = 0;
    bool save = !(pfild->fl & FDS_OPEN_DIALOG);

    KeepNoSettings();
    auto *dialog = new FileDialog;
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog->setWindowTitle(pfild->pszTitle ? WinpFromText(pfild->pszTitle)
                               : save      ? QStringLiteral("Save As")
                                           : QStringLiteral("Open"));
    if (pfild->pszOKButton)
        dialog->setLabelText(QFileDialog::Accept, WinpFromText(pfild->pszOKButton));
    std::string initial(pfild->szFullFile, strnlen(pfild->szFullFile, CCHMAXPATH));
    if (!initial.empty()) {
        QFileInfo info(QString::fromStdString(initial));
        if (info.isDir())
            dialog->setDirectory(info.absoluteFilePath());
        else
            dialog->selectFile(info.absoluteFilePath());
    }

    // The dialog is a window of the layer while it runs, so it has a handle.
    HWND hwndDlg = WinpCreateWindow(HWND_DESKTOP, WC_FRAME, nullptr, 0, 0, 0, 0, 0, hwndOwner, 0,
                                    nullptr, dialog, WinDefDlgProc, false);
    if (!hwndDlg) {
        delete dialog;
        pfild->lSRC = 1;
        return NULLHANDLE;
    }
    if (pfild->fl & FDS_CENTER)
        WinpCentreOverOwner(dialog, hwndOwner);
    bool ended = WinpRunModal(dialog, hwndOwner, [hwndDlg] { return !WinpFind(hwndDlg); });
    if (!WinpFind(hwndDlg))
        return hwndDlg;  // destroyed under us: it ran, and nothing was chosen
    if (ended && dialog->result() == QDialog::Accepted && !dialog->selectedFiles().isEmpty()) {
        QByteArray path = QFileInfo(dialog->selectedFiles().first()).absoluteFilePath().toUtf8();
        if (path.size() + 1 <= CCHMAXPATH) {
            std::memcpy(pfild->szFullFile, path.constData(), path.size() + 1);
            pfild->lReturn = DID_OK;
        }
    }
    WinDestroyWindow(hwndDlg);
    return hwndDlg;
}
