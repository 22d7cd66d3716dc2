#pragma once
// The content of the launcher's one window.

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>

#include "Views/Dialogs/Dialogs.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvenkast {

class DialogPresenter;
class ElidedLabel;
class ImplementationList;
class LauncherViewModel;
class RemoteSupportButton;

/// The header: the bundle's picture scaled to fit 430 × 75 with its aspect
/// kept, centred; without a picture that loads, the title "Orvenkast ERP"
/// in the system font 28 px bold, `Palette::brand`, centred. The file is
/// read once, when the header is made.
class HeaderView : public QWidget {
    Q_OBJECT

public:
    HeaderView(const std::optional<std::filesystem::path>& picture, QWidget* parent = nullptr);
    bool hasPicture() const { return !picture_.isNull(); }
    static QString titleText() { return QStringLiteral("Orvenkast ERP"); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
    QPixmap scaled_;
};

/// `MainView`, exactly 480 × 640 on #F5F5F5: inside 25 px margins, the
/// header (75 px high, 5 px below it), 30 px, the toolbar (40 px), 15 px,
/// the implementation list taking the rest, 15 px, the status area (at
/// least 36 px); and "version <n>" in the bottom-right corner, 8 px from the
/// right and 6 px from the bottom edge, over the bottom margin.
///
/// Toolbar: "Implementaciones" (17 px bold, ink) over "Tus sistemas
/// disponibles" (11 px, #829AB1); "+ Instalar Sistema" in the primary style,
/// which sets `showAddImplementation`; the remote-support button, which calls
/// `configureRemoteSupport()`. Both are disabled while the view model is busy.
///
/// Status area: `statusText` (12 px, #888888, centred, at most 3 lines,
/// "…" after that) and, while busy, a 2 px indeterminate bar in the brand
/// colour. It is hidden while `showStatus` is false but keeps its place, so
/// the list never changes height for it. A status change sets the label's
/// text and nothing else.
///
/// It owns the `DialogPresenter` of the window's dialogs and alerts.
/// Main thread only; the view model must outlive it.
class MainView : public QWidget {
    Q_OBJECT

public:
    struct Settings {
        /// The header picture; none: the text title.
        std::optional<std::filesystem::path> headerPicture;
        /// After "version " in the footer.
        std::string version;
        DialogFactories dialogs;

        /// "header.png" in the running bundle's Contents/Resources (none
        /// outside a bundle), `AppConfig::appVersion()`, these dialogs.
        static Settings builtIn(DialogFactories dialogs);
    };

    static constexpr int contentWidth = 480;
    static constexpr int contentHeight = 640;

    MainView(LauncherViewModel& model, Settings settings, QWidget* parent = nullptr);

    HeaderView* header() const { return header_; }
    QWidget* toolbar() const { return toolbar_; }
    QPushButton* installButton() const { return installButton_; }
    RemoteSupportButton* remoteSupportButton() const { return remoteSupportButton_; }
    ImplementationList* list() const { return list_; }
    QWidget* statusArea() const { return statusArea_; }
    ElidedLabel* statusLabel() const { return statusLabel_; }
    QProgressBar* progressBar() const { return progressBar_; }
    QLabel* footer() const { return footer_; }
    DialogPresenter& presenter() const { return *presenter_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeToolbar();
    QWidget* makeStatusArea();
    void placeFooter();
    void applyStatusText();
    void applyStatus();
    void applyBusy();

    LauncherViewModel& model_;
    HeaderView* header_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QPushButton* installButton_ = nullptr;
    RemoteSupportButton* remoteSupportButton_ = nullptr;
    ImplementationList* list_ = nullptr;
    QWidget* statusArea_ = nullptr;
    ElidedLabel* statusLabel_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* footer_ = nullptr;
    DialogPresenter* presenter_ = nullptr;
    bool shown_ = false;
};

}  // namespace orvenkast
