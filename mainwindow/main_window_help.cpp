// The local help, opened in the system browser through a copy that carries
// the theme in force, and the About box.
#include "mainwindow/main_window.h"

#include "app/theme_manager.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The help index shipped with the program: one page of text.
constexpr NamedFileKind kHelpPageKind{"the help page", 16 * 1024 * 1024};

// The maker's web site, named in the About box.
const char* const kMakerUrl = "https://vostrellabs.com/";

}  // namespace

// Writes a copy of the help page with the current theme set on its html tag and opens that in the
// browser. If the page cannot be read, or the copy cannot be written, the original opens instead;
// only a missing page ends with a message and no browser.
void MainWindow::openHelp() {
    const QString index = QCoreApplication::applicationDirPath() + QStringLiteral("/doc/index.html");
    if (!QFileInfo::exists(index)) {
        statusBar()->showMessage(QStringLiteral("Help documentation not found: ") + index);
        return;
    }
    QByteArray bytes;
    if (!readNamedFile(index, kHelpPageKind, bytes, nullptr, true)) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(index));
        return;
    }
    QString page = QString::fromUtf8(bytes);
    const QString theme = ThemeManager::instance()->isDark() ? QStringLiteral("dark") : QStringLiteral("light");
    // The tag is matched letter for letter. A page whose html tag is written in another way passes
    // through unchanged and opens without the theme.
    page.replace(QStringLiteral("<html lang=\"en\">"), QStringLiteral("<html lang=\"en\" data-theme=\"%1\">").arg(theme));

    // The copy lies beside the original, so relative links to styles and images still resolve. It
    // is overwritten at each opening and so follows a change of theme.
    const QString themed = QFileInfo(index).absolutePath() + QStringLiteral("/index.themed.html");
    QFile out(themed);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        out.write(page.toUtf8());
        // Closed before the browser is started, so that the buffered text is on disk when the page
        // is read.
        out.close();
        QDesktopServices::openUrl(QUrl::fromLocalFile(themed));
    } else {
        // A read-only program folder: the page opens without the theme.
        QDesktopServices::openUrl(QUrl::fromLocalFile(index));
    }
}

// Builds the About box on the stack and runs it until it is closed. The widgets are children of
// the dialog and are deleted with it.
void MainWindow::openAboutDialog() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("aboutDialog"));
    dialog.setWindowTitle(QStringLiteral("About Quarvel Studio"));
    dialog.setModal(true);
    auto* outer = new QVBoxLayout(&dialog);
    outer->setContentsMargins(18, 16, 18, 14);

    // Lightness runs from 0 to 255, so a window colour below the middle counts as dark. The muted
    // labels take their colour from this.
    const bool dark = dialog.palette().color(QPalette::Window).lightness() < 128;
    auto* header = new QHBoxLayout;
    auto* icon = new QLabel(&dialog);
    icon->setFixedSize(72, 72);
    icon->setPixmap(QApplication::windowIcon().pixmap(72, 72));
    header->addWidget(icon, 0, Qt::AlignTop);
    header->addSpacing(14);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(new QLabel(QStringLiteral("<span style='font-size:16px'><b>Quarvel Studio</b></span>"), &dialog));
    auto* version = new QLabel(QStringLiteral("Version ") + QCoreApplication::applicationVersion(), &dialog);
    version->setObjectName(QStringLiteral("aboutVersion"));
    version->setStyleSheet(mutedLabelStyle(dark, 0));
    column->addWidget(version);
    column->addSpacing(12);
    auto* maker = new QLabel(QStringLiteral("Made by <a href=\"%1\">Vostrel Labs</a>").arg(QLatin1String(kMakerUrl)),
                             &dialog);
    maker->setObjectName(QStringLiteral("aboutMaker"));
    maker->setTextFormat(Qt::RichText);
    // Lets the label open the link in the system browser itself, with no slot connected.
    maker->setOpenExternalLinks(true);
    maker->setStyleSheet(mutedLabelStyle(dark, 11));
    column->addWidget(maker);
    column->addStretch();
    header->addLayout(column, 1);
    outer->addLayout(header);
    outer->addSpacing(12);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), &dialog);
    // Enter closes the box, as a click does.
    close->setDefault(true);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    buttons->addWidget(close);
    outer->addLayout(buttons);
    dialog.exec();
}
