// The main view's layout, colours, header, footer, status area and toolbar.

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>

#include "Config/AppConfig.hpp"
#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Dialogs/DialogPresenter.hpp"
#include "Views/Widgets/CircleButton.hpp"
#include "Views/Widgets/ElidedLabel.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Window/ImplementationList.hpp"

namespace orvenkast {
namespace {

using test::containsColour;
using test::pixel;

QRect inView(const MainView& view, const QWidget* widget) {
    return QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size());
}

class MainViewTest : public test::ViewTest {};

TEST_F(MainViewTest, TheViewIsExactly480By640AndItsPartsStandWhereTheLayoutPutsThem) {
    MainView& view = showWindow();
    EXPECT_EQ(view.size(), QSize(480, 640));
    EXPECT_EQ(inView(view, view.header()), QRect(25, 25, 430, 75));
    EXPECT_EQ(inView(view, view.toolbar()), QRect(25, 135, 430, 40));
    EXPECT_EQ(inView(view, view.list()), QRect(25, 190, 430, 374));
    EXPECT_EQ(inView(view, view.statusArea()), QRect(25, 579, 430, 36));
    const QRect footer = inView(view, view.footer());
    EXPECT_EQ(footer.right() + 1, 472);
    EXPECT_EQ(footer.bottom() + 1, 634);
}

TEST_F(MainViewTest, TheListKeepsItsHeightWhetherTheStatusShowsOrNot) {
    MainView& view = showWindow();
    ASSERT_FALSE(model->showStatus());
    EXPECT_FALSE(view.statusArea()->isVisible());
    const QRect hidden = inView(view, view.list());

    model->setStatusText("Verificando dependencias...");
    test::processPending();
    EXPECT_TRUE(view.statusArea()->isVisible());
    EXPECT_EQ(inView(view, view.list()), hidden);

    auto hold = model->holdBusy();
    test::processPending();
    EXPECT_TRUE(view.progressBar()->isVisible());
    EXPECT_EQ(inView(view, view.list()), hidden);
    EXPECT_EQ(view.progressBar()->height(), 2);
    hold.release();
    model->setStatusText("");
    test::processPending();
    EXPECT_FALSE(view.statusArea()->isVisible());
    EXPECT_EQ(inView(view, view.list()), hidden);
}

TEST_F(MainViewTest, TheBackgroundAndTheToolbarHaveTheirColours) {
    MainView& view = showWindow();
    EXPECT_EQ(pixel(view, {3, 3}), Palette::windowBackground);
    EXPECT_EQ(pixel(view, {240, 620}), Palette::windowBackground);
    QPushButton& install = *view.installButton();
    EXPECT_EQ(install.text(), "+ Instalar Sistema");
    EXPECT_EQ(install.height(), 32);
    EXPECT_EQ(pixel(install, {5, 5}), Palette::brand);
    EXPECT_TRUE(containsColour(install.grab().toImage(), Palette::white, install.rect()));

    RemoteSupportButton& remote = *view.remoteSupportButton();
    EXPECT_EQ(remote.size(), QSize(40, 40));
    EXPECT_EQ(pixel(remote, {20 - 11, 20}), Palette::accent);
    EXPECT_EQ(remote.glyph(), "?");
    EXPECT_EQ(remote.toolTip(), "Configurar gestión remota");
    EXPECT_EQ(pixel(remote, {1, 1}), Palette::windowBackground);

    const auto labels = view.toolbar()->findChildren<QLabel*>();
    QStringList texts;
    for (const QLabel* label : labels) texts << label->text();
    EXPECT_TRUE(texts.contains("Implementaciones"));
    EXPECT_TRUE(texts.contains("Tus sistemas disponibles"));
}

TEST_F(MainViewTest, ThePrimaryButtonShowsItsEnabledPressedAndDisabledLooks) {
    struct Case {
        const char* name;
        std::function<void(QPushButton&, QWidget& parent)> prepare;
        QColor background;
        QColor text;
    };
    const Case cases[] = {
        {"enabled", [](QPushButton&, QWidget&) {}, Palette::brand, Palette::white},
        {"pressed", [](QPushButton& button, QWidget&) { button.setDown(true); }, Palette::brandHover, Palette::white},
        {"disabled", [](QPushButton& button, QWidget&) { button.setEnabled(false); },
         Palette::primaryDisabledBackground, Palette::primaryDisabledText},
        {"disabled through its parent", [](QPushButton&, QWidget& parent) { parent.setEnabled(false); },
         Palette::primaryDisabledBackground, Palette::primaryDisabledText},
    };
    test::viewApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        QPalette background = parent.palette();
        background.setColor(QPalette::Window, Palette::windowBackground);
        parent.setPalette(background);
        auto* button = new QPushButton(QStringLiteral("Guardar conexión"), &parent);
        PrimaryButtonStyle::apply(*button);
        button->adjustSize();
        c.prepare(*button, parent);
        const QImage image = button->grab().toImage();
        EXPECT_EQ(image.pixelColor(5, 5), c.background);
        EXPECT_TRUE(containsColour(image, c.text, image.rect()));
        EXPECT_EQ(button->height(), 32);
        // The corners are rounded: the parent shows at the very corner.
        EXPECT_EQ(parent.grab(button->geometry()).toImage().pixelColor(0, 0), Palette::windowBackground);
    }
}

TEST_F(MainViewTest, TheSecondaryButtonKeepsItsLookWhenDisabled) {
    test::viewApplication();
    struct Case {
        const char* name;
        bool enabled;
        bool down;
        QColor background;
    };
    const Case cases[] = {
        {"enabled", true, false, Palette::secondaryBackground},
        {"pressed", true, true, Palette::secondaryPressed},
        {"disabled", false, false, Palette::secondaryBackground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton button(QStringLiteral("Cancelar"));
        SecondaryButtonStyle::apply(button);
        EXPECT_EQ(button.property("role").toString(), "secondary");
        button.adjustSize();
        button.setEnabled(c.enabled);
        button.setDown(c.down);
        const QImage image = button.grab().toImage();
        EXPECT_EQ(image.pixelColor(5, 5), c.background);
        EXPECT_TRUE(containsColour(image, Palette::ink, image.rect()));
        EXPECT_EQ(button.height(), 32);
    }
}

TEST_F(MainViewTest, TheStyleSheetReachesOnlyTheWidgetsItsRulesName) {
    test::viewApplication();
    QString sheet = launcherStyle::sheet();
    ASSERT_FALSE(sheet.isEmpty()) << "the resource is linked in";
    sheet.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption));
    QStringList selectors;
    for (const auto& rule : QRegularExpression(QStringLiteral("([^{}]+)\\{[^}]*\\}")).globalMatch(sheet)) {
        selectors += rule.captured(1).split(QLatin1Char(','));
    }
    ASSERT_GT(selectors.size(), 10);
    for (const QString& selector : selectors) {
        SCOPED_TRACE(selector.trimmed().toStdString());
        EXPECT_TRUE(selector.contains(QStringLiteral("[role=\"")) || selector.contains(QLatin1Char('#')))
            << "keyed on a role or an object name, never on a bare type";
    }

    // A button and a label that it names nowhere look as without the sheet,
    // also inside a widget that has it.
    const auto render = [](bool withSheet) {
        QWidget container;
        auto* column = new QVBoxLayout(&container);
        column->addWidget(new QPushButton(QStringLiteral("Iniciar migración")));
        column->addWidget(new QLabel(QStringLiteral("Fuente seleccionada")));
        if (withSheet) launcherStyle::apply(container);
        container.adjustSize();
        return container.grab().toImage();
    };
    EXPECT_EQ(render(true), render(false));
}

TEST_F(MainViewTest, WhileBusyBothToolbarButtonsAreDisabledAndThePrimaryOneTurnsGrey) {
    MainView& view = showWindow();
    auto hold = model->holdBusy();
    model->setStatusText("Descargando Java 8...");
    test::processPending();
    EXPECT_FALSE(view.installButton()->isEnabled());
    EXPECT_FALSE(view.remoteSupportButton()->isEnabled());
    const QImage install = view.installButton()->grab().toImage();
    EXPECT_EQ(install.pixelColor(5, 5), Palette::primaryDisabledBackground);
    EXPECT_TRUE(containsColour(install, Palette::primaryDisabledText, install.rect()));
    EXPECT_TRUE(view.progressBar()->isVisible());
    EXPECT_EQ(view.statusLabel()->text(), "Descargando Java 8...");
    // Nothing of the toolbar reacts while busy.
    QTest::mouseClick(view.installButton(), Qt::LeftButton);
    QTest::mouseClick(view.remoteSupportButton(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(model->showAddImplementation());
    EXPECT_EQ(rustDesk->configuredReads, 0);
    hold.release();
    test::processPending();
    EXPECT_TRUE(view.installButton()->isEnabled());
    EXPECT_FALSE(view.progressBar()->isVisible());
}

TEST_F(MainViewTest, TheInstallButtonOpensTheAddDialog) {
    MainView& view = showWindow();
    QTest::mouseClick(view.installButton(), Qt::LeftButton);
    EXPECT_TRUE(model->showAddImplementation());
    EXPECT_EQ(view.presenter().currentSheet(), DialogPresenter::Sheet::addImplementation);
}

TEST_F(MainViewTest, WithRemoteSupportConfiguredAClickOpensNoDialogAndTheButtonTurnsGreen) {
    MainView& view = showWindow();
    rustDesk->configured = true;
    RemoteSupportButton& remote = *view.remoteSupportButton();
    QTest::mouseClick(&remote, Qt::LeftButton, {}, QPoint(20, 20));
    test::processPending();
    EXPECT_EQ(rustDesk->configuredReads, 1);
    EXPECT_FALSE(model->showRemoteSupport());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(remote.isConfigured());
    EXPECT_EQ(pixel(remote, {20 - 11, 20}), Palette::remoteSupportConfigured);
    EXPECT_EQ(remote.glyph(), "✓");
    EXPECT_EQ(remote.toolTip(), "Gestión remota instalada y vinculada con Velutra");

    // A second click: it stays green and still opens nothing.
    QTest::mouseClick(&remote, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(rustDesk->configuredReads, 2);
    EXPECT_TRUE(remote.isConfigured());
    EXPECT_FALSE(model->showRemoteSupport());
}

TEST_F(MainViewTest, WithoutRemoteSupportAClickOnTheCircleOpensItsDialogAndOneOutsideDoesNothing) {
    MainView& view = showWindow();
    RemoteSupportButton& remote = *view.remoteSupportButton();
    QTest::mouseClick(&remote, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(rustDesk->configuredReads, 0);
    QTest::mouseClick(&remote, Qt::LeftButton, {}, QPoint(20, 33));
    EXPECT_EQ(rustDesk->configuredReads, 1);
    EXPECT_TRUE(model->showRemoteSupport());
    EXPECT_EQ(view.presenter().currentSheet(), DialogPresenter::Sheet::remoteSupport);
}

TEST_F(MainViewTest, WithoutAPictureTheHeaderShowsTheTextTitle) {
    MainView::Settings settings = testSettings();
    settings.headerPicture = test::scratchDirectory() / "no-such-header.png";
    MainView& view = showWindow(std::move(settings));
    EXPECT_FALSE(view.header()->hasPicture());
    EXPECT_EQ(HeaderView::titleText(), "Orvenkast ERP");
    const QImage header = view.header()->grab().toImage();
    EXPECT_TRUE(containsColour(header, Palette::brand, header.rect()));
}

TEST_F(MainViewTest, AnUnreadablePictureIsNoErrorAndTheTextTitleStandsIn) {
    test::TemporaryDirectory folder;
    test::writeFile(folder / "header.png", "not a picture");
    MainView::Settings settings = testSettings();
    settings.headerPicture = folder / "header.png";
    MainView& view = showWindow(std::move(settings));
    EXPECT_FALSE(view.header()->hasPicture());
}

TEST_F(MainViewTest, APictureIsScaledToFitTheHeaderWithItsAspectKept) {
    test::TemporaryDirectory folder;
    // 200 × 75 at twice the size: scaled to 200 × 75, centred in 430 × 75.
    QImage picture(400, 150, QImage::Format_RGB32);
    picture.fill(QColor(0x12, 0x34, 0x56));
    const std::filesystem::path file = folder / "header.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string()), "PNG"));
    MainView::Settings settings = testSettings();
    settings.headerPicture = file;
    MainView& view = showWindow(std::move(settings));
    ASSERT_TRUE(view.header()->hasPicture());
    HeaderView& header = *view.header();
    EXPECT_EQ(pixel(header, {215, 37}), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(pixel(header, {116, 37}), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(pixel(header, {313, 37}), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(pixel(header, {112, 37}), Palette::windowBackground);
    EXPECT_EQ(pixel(header, {318, 37}), Palette::windowBackground);
}

TEST_F(MainViewTest, TheBuiltInPictureIsTheBundlesHeader) {
    const MainView::Settings settings = MainView::Settings::builtIn(DialogFactories{});
    EXPECT_EQ(settings.version, AppConfig::appVersion());
    // The test runs outside any bundle.
    EXPECT_FALSE(settings.headerPicture.has_value());
    // The bundle the build makes carries the picture.
    const std::filesystem::path bundled = test::appBundle() / "Contents" / "Resources" / "header.png";
    ASSERT_TRUE(std::filesystem::exists(bundled));
    test::viewApplication();
    HeaderView header(bundled);
    EXPECT_TRUE(header.hasPicture());
}

TEST_F(MainViewTest, TheFooterShowsTheVersion) {
    MainView& view = showWindow();
    EXPECT_EQ(view.footer()->text(), "version 1.2.3");
    const QImage footer = view.footer()->grab().toImage();
    EXPECT_TRUE(containsColour(footer, Palette::footerText, footer.rect()));
}

TEST_F(MainViewTest, AStatusChangeSetsTheLabelAndNeverRebuildsTheList) {
    list({test::makeImplementation("ACME"), test::makeImplementation("BETA")});
    MainView& view = showWindow();
    const int builds = view.list()->rebuildCount();
    for (const char* text : {"Verificando...", "Descargando Java 8...", ""}) {
        model->setStatusText(text);
        EXPECT_EQ(view.statusLabel()->text().toStdString(), text);
    }
    auto hold = model->holdBusy();
    hold.release();
    EXPECT_EQ(view.list()->rebuildCount(), builds);
}

TEST_F(MainViewTest, TheStatusTextTakesAtMostThreeLinesAndEndsWithAnEllipsis) {
    MainView& view = showWindow();
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Error: no se pudo descargar el archivo solicitado. ";
    model->setStatusText(text);
    test::processPending();
    ElidedLabel& label = *view.statusLabel();
    const QStringList lines = label.displayedLines(label.width());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(label.isElided());
    EXPECT_EQ(label.height(), 3 * QFontMetrics(label.font()).lineSpacing());
    // A short one is one line, centred, and not cut.
    model->setStatusText("Seleccione una implementación");
    test::processPending();
    EXPECT_EQ(label.displayedLines(label.width()), QStringList{"Seleccione una implementación"});
    EXPECT_FALSE(label.isElided());
    EXPECT_GE(view.statusArea()->height(), 36);
}

}  // namespace
}  // namespace orvenkast
