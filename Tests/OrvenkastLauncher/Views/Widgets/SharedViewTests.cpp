// The pieces the dialogs share with the main window: the elided label, the
// spinner and the views' status sink.

#include <QTest>

#include <thread>

#include "ViewTestSupport.hpp"
#include "Views/Widgets/ElidedLabel.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Widgets/Spinner.hpp"
#include "Views/Widgets/StatusSink.hpp"

namespace orvenkast {
namespace {

// The base fixture also makes the QApplication that the widgets and fonts here need.
class SharedViewTest : public test::ViewTest {};

// The last case has four lines of text for three allowed: the third takes all that is left, "tres
// cuatro", and since that fits in 400 it gets no ellipsis.
TEST_F(SharedViewTest, TheElidedLabelWrapsUpToItsLinesAndEndsTheLastWithAnEllipsis) {
    struct Case {
        const char* name;
        QString text;
        int lines;
        int width;
        QStringList expected;
        bool elided;
    };
    const QString sentence = QStringLiteral("La implementación todavía se está verificando.");
    const Case cases[] = {
        {"empty: no line", QString(), 3, 200, {}, false},
        {"a short text on one line", QStringLiteral("Verificando..."), 3, 200, {"Verificando..."}, false},
        {"one line at most: cut with an ellipsis", sentence, 1, 120, {}, true},
        {"a line feed breaks the line", QStringLiteral("Etapa: copia\nNo hay espacio."), 3, 400,
         {"Etapa: copia", "No hay espacio."}, false},
        {"a line feed on the last line becomes a blank", QStringLiteral("uno\ndos\ntres\ncuatro"), 3, 400,
         {"uno", "dos", "tres cuatro"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ElidedLabel label(c.text, c.lines);
        label.setFont(Fonts::system(12));
        const QStringList lines = label.displayedLines(c.width);
        // Where a cut falls depends on the font's widths, so a cut case is checked by its ellipsis
        // and its width, not by its exact text.
        if (!c.elided) {
            EXPECT_EQ(lines, c.expected);
        }
        EXPECT_LE(lines.size(), c.lines);
        if (c.elided) {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].endsWith(QStringLiteral("…")));
            EXPECT_LE(QFontMetrics(label.font()).horizontalAdvance(lines[0]), c.width);
        }
        // The height follows the lines really shown, not the limit: an empty text has no lines and
        // so a height of 0.
        EXPECT_EQ(label.heightForWidth(c.width), int(lines.size()) * QFontMetrics(label.font()).lineSpacing());
    }
}

TEST_F(SharedViewTest, SettingTheSameTextAgainChangesNothing) {
    ElidedLabel label(QStringLiteral("Verificando..."), 3);
    label.resize(200, 20);
    label.setText(QStringLiteral("Verificando..."));
    EXPECT_EQ(label.text(), "Verificando...");
    // A different text must still get through after the repeated one.
    label.setText(QStringLiteral("Listo"));
    EXPECT_EQ(label.text(), "Listo");
}

TEST_F(SharedViewTest, TheSpinnerTurnsOnlyWhileVisibleAndRunningAndDrawsTheSameWhenStopped) {
    QWidget parent;
    auto* spinner = new Spinner(&parent, 16);
    EXPECT_EQ(spinner->size(), QSize(16, 16));
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    EXPECT_TRUE(spinner->isRunning());
    // Grabbed before the event loop runs again, this picture serves as the first step for both
    // comparisons below.
    const QImage first = spinner->grab().toImage();
    test::processFor(std::chrono::milliseconds(250));
    EXPECT_NE(spinner->grab().toImage(), first) << "it turns while running";

    spinner->stop();
    EXPECT_FALSE(spinner->isRunning());
    const QImage stopped = spinner->grab().toImage();
    test::processFor(std::chrono::milliseconds(250));
    EXPECT_EQ(spinner->grab().toImage(), stopped);
    EXPECT_EQ(stopped, first) << "a stopped spinner draws its first step";
    // Its strokes show: the darkest pixel is near the muted colour.
    int darkest = 255;
    for (int y = 0; y < stopped.height(); ++y) {
        for (int x = 0; x < stopped.width(); ++x) darkest = std::min(darkest, qGray(stopped.pixel(x, y)));
    }
    // Allows strokes slightly lighter than the colour itself: with a muted gray of 110, the
    // darkest pixel must be below 130.
    EXPECT_LT(darkest, qGray(Palette::muted.rgb()) + 20);
    QImage large = stopped.scaled(64, 64);
    large.save(QString::fromStdString((std::filesystem::path(ORVENKAST_BINARY_DIR) / "Screenshots" / "Spinner.png").string()));
}

TEST_F(SharedViewTest, TheStatusSinkAppliesLinesInTheOrderTheyWereHandedOver) {
    std::vector<std::string> applied;
    auto context = std::make_unique<QObject>();
    const StatusCallback sink = viewStatusSink(context.get(), [&](const std::string& text) { applied.push_back(text); });
    std::thread worker([sink] {
        for (int i = 0; i < 200; ++i) sink("línea " + std::to_string(i));
    });
    // Joined before "final" is handed over, so that line is surely the last in the queue.
    worker.join();
    sink("final");
    // No event has been processed since the first line, so nothing may have been applied yet.
    EXPECT_TRUE(applied.empty()) << "applied on the main thread's queue, not on the caller's";
    test::settle();
    // The 200 lines from the worker plus "final".
    ASSERT_EQ(applied.size(), 201u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(applied[std::size_t(i)], "línea " + std::to_string(i));
    EXPECT_EQ(applied.back(), "final");

    // Once the view is gone, later lines (and those still queued) are dropped.
    sink("en cola");
    // "en cola" is still queued at this point and "después" comes when the context is already
    // gone, so both cases are covered and the count stays at 201.
    context.reset();
    sink("después");
    test::settle();
    EXPECT_EQ(applied.size(), 201u);
}

}  // namespace
}  // namespace orvenkast
