/*
 * Presents the extended star catalog as either installed or available to download, and runs that
 * download. What is on disk decides the view: refreshState searches for the catalog and rebuilds
 * the widgets from the result, at construction and again after each attempt. In between,
 * showDownloading takes over the same widgets, and the downloader's signals drive the bar and the
 * status line until its finished signal leads back to refreshState.
 */
#include "online/star_pack_dialog.h"

#include "app/settings.h"
#include "online/star_pack_downloader.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace {

// Escaped because the path lands in the rich text of body: a folder named "a&b" must go in as
// "a&amp;b" to be shown as it is.
QString codePath(const QString& path) { return QDir::toNativeSeparators(path).toHtmlEscaped(); }

QString dataSize(qint64 bytes) { return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeIecFormat); }

}  // namespace

StarPackDialog::StarPackDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Extended Star Catalog"));
    setMinimumWidth(520);

    headline = new QLabel(this);
    QFont font = headline->font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    font.setWeight(QFont::Bold);
    headline->setFont(font);
    headline->setWordWrap(true);

    body = new QLabel(this);
    body->setWordWrap(true);
    body->setTextFormat(Qt::RichText);
    body->setOpenExternalLinks(true);

    progressBar = new QProgressBar(this);
    progressBar->setRange(0, 100);
    progressBar->hide();

    status = new QLabel(this);
    status->setWordWrap(true);
    // Failure texts can come from the service itself: never markup.
    status->setTextFormat(Qt::PlainText);
    status->hide();

    actionButton = new QPushButton(this);
    closeButton = new QPushButton(tr("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &StarPackDialog::onClose);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(actionButton);
    buttons->addWidget(closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->addWidget(headline);
    layout->addWidget(body);
    layout->addWidget(progressBar);
    layout->addWidget(status);
    layout->addLayout(buttons);

    // Comes last, since it touches widgets created above.
    refreshState();
}

QString StarPackDialog::extendedCatalogPath()
{
    QStringList folders;
    const QString catalog = gaiaCatalogPath();
    // The folder of the catalog path in the settings is searched first, the per-user folder
    // second, and a folder that is both only once.
    if (!catalog.isEmpty()) folders << QFileInfo(catalog).absolutePath();
    const QString userDir = starCatalogDir();
    if (!userDir.isEmpty() && !folders.contains(userDir, Qt::CaseSensitive)) folders << userDir;

    const QString pattern = QFileInfo(gaiaCatalogByRelease(gaiaRelease())).completeBaseName() + QStringLiteral("_*.cat");
    for (const QString& folder : folders) {
        const QDir dir(folder);
        const QStringList found =
            dir.entryList({pattern}, QDir::Files | QDir::CaseSensitive | QDir::Hidden, QDir::Unsorted);
        if (!found.isEmpty()) return dir.filePath(found.first());
    }
    return QString();
}

void StarPackDialog::refreshState()
{
    const QString installed = extendedCatalogPath();
    progressBar->hide();
    status->hide();
    actionButton->show();
    actionButton->setEnabled(true);
    closeButton->setText(tr("Close"));
    if (installed.isEmpty()) {
        headline->setText(tr("Get the Extended Star Catalog"));
        body->setText(tr("It is about 600 MB, so the download takes a while on a typical connection - you can keep "
                         "working while it runs, and an interrupted download continues from where it stopped if "
                         "you start it again.<br><br>It will be saved to:<br><code>%1</code>")
                          .arg(codePath(starCatalogDir())));
        actionButton->setText(tr("Download"));
        // This branch runs again after a failed or canceled try. Without the disconnect,
        // connections would pile up and one click would call startDownload several times.
        actionButton->disconnect(this);
        connect(actionButton, &QPushButton::clicked, this, &StarPackDialog::startDownload);
    } else {
        headline->setText(tr("The Extended Star Catalog is installed"));
        body->setText(tr("Quarvel Studio is using about 105 million stars instead of the 34 million in the base "
                         "catalog.<br><br>It is here:<br><code>%1</code>")
                          .arg(codePath(installed)));
        actionButton->hide();
    }
}

void StarPackDialog::startDownload()
{
    // Created on the first download and reused for later tries, so its signals are connected just
    // once.
    if (!downloader) {
        downloader = new StarPackDownloader(this);
        connect(downloader, &StarPackDownloader::statusText, this, &StarPackDialog::showStatus);
        connect(downloader, &StarPackDownloader::progress, this, &StarPackDialog::onProgress);
        connect(downloader, &StarPackDownloader::finished, this, &StarPackDialog::onFinished);
    }
    // Must precede start(), which can emit finished before it returns, for instance for an empty
    // folder; the other order would cover that failure with "Starting...".
    showDownloading();
    downloader->start(starCatalogDir());
}

void StarPackDialog::showDownloading()
{
    body->setText(tr("Saving to:<br><code>%1</code>").arg(codePath(starCatalogDir())));
    actionButton->setEnabled(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->show();
    showStatus(tr("Starting..."));
    closeButton->setText(tr("Cancel"));
    adjustSize();
}

void StarPackDialog::showStatus(const QString& text)
{
    status->setText(text);
    status->show();
}

void StarPackDialog::onProgress(qint64 received, qint64 total)
{
    progressBar->show();
    // Total unknown: an empty range makes the bar a busy indicator, and the next known total
    // restores 0 to 100.
    if (total <= 0) {
        progressBar->setRange(0, 0);
        return;
    }
    progressBar->setRange(0, 100);
    // Multiplied in 64 bits before dividing, so 400 MiB of 600 MiB gives 66. The count includes
    // bytes kept from an earlier try, so a resumed bar starts partway.
    progressBar->setValue(int(received * 100 / total));
    showStatus(tr("Downloading %1 of %2").arg(dataSize(received), dataSize(total)));
}

void StarPackDialog::onFinished(bool ok, const QString& text)
{
    if (ok) {
        emit catalogInstalled();
        refreshState();
        // Set after refreshState, which hides the status line.
        showStatus(tr("Done."));
    } else {
        refreshState();
        showStatus(text);
        // The button is hidden when a catalog was found despite the failure; then there is no
        // retry to offer.
        if (!actionButton->isHidden()) actionButton->setText(tr("Try Again"));
    }
    adjustSize();
}

void StarPackDialog::onClose()
{
    // While a transfer runs, this click only cancels it. The dialog stays open, onFinished turns
    // the button back into "Close", and the next click closes.
    if (downloader && downloader->isRunning()) {
        downloader->cancel();
        return;
    }
    accept();
}
