// The modal "Extended Star Catalog" dialog: whether the extended star
// catalogue is installed and where, and its download into the per-user
// catalogue folder with progress, cancel and the outcome. Texts the service
// sends are shown as plain text.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;
class StarPackDownloader;

class StarPackDialog : public QDialog {
    Q_OBJECT
public:
    explicit StarPackDialog(QWidget* parent = nullptr);

    // The installed extended catalogue, or an empty text.
    static QString extendedCatalogPath();

    void refreshState();
    void showDownloading();

signals:
    void catalogInstalled();

private:
    void startDownload();
    void onProgress(qint64 received, qint64 total);
    void onFinished(bool ok, const QString& text);
    void onClose();
    void showStatus(const QString& text);

    QLabel* headline = nullptr;
    QLabel* body = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* status = nullptr;
    QPushButton* actionButton = nullptr;
    QPushButton* closeButton = nullptr;
    StarPackDownloader* downloader = nullptr;
};
