// The error details dialog on the offscreen platform's clipboard.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "ViewTestSupport.hpp"
#include "Views/Dialogs/ErrorDetailsDialog.hpp"

namespace orvenkast {
namespace {

// Opens the error details dialog with a fixed title and summary, then checks what its buttons,
// keys and size do. The open method counts the closed signals in closes and keeps the dialog in
// current, a QPointer that turns null once the dialog is destroyed. The counter is not reset by
// open, so a test that counts over several dialogs has to clear it itself.
class ErrorDetailsDialogTest : public test::DialogTest {
protected:
    ErrorDetailsDialog* open(std::string details) {
        auto* dialog = new ErrorDetailsDialog(host.get(), "No se completó la migración",
                                              "Etapa: Lectura y restauración de la fuente seleccionada\nfalló",
                                              std::move(details));
        // Connected before the dialog is shown, so no close can be missed.
        QObject::connect(dialog, &ErrorDetailsDialog::closed, [this] { ++closes; });
        current = dialog;
        return present(dialog);
    }

    /// The clipboard's plain text; no value when it holds no text at all.
    static std::optional<QString> clipboardText() {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasText()) return std::nullopt;
        return data->text();
    }

    QPointer<ErrorDetailsDialog> current;
    int closes = 0;
};

TEST_F(ErrorDetailsDialogTest, CopyPutsExactlyTheDetailsOnTheClipboardAndNothingOfWhatWasThere) {
    // Earlier text makes a copy that does nothing, or that adds to the clipboard, visible.
    QGuiApplication::clipboard()->setText(QStringLiteral("lo que había antes"));
    const std::string details = "Fecha: 2026-01-05T14:03:27Z\nImplementación: acme\n\nfalló\n\nRegistro: /x/y.log";
    open(details);
    // The second round shows that copying again replaces the text and does not append to it.
    for (int copy = 1; copy <= 2; ++copy) {
        SCOPED_TRACE(copy);
        current->copyButton()->click();
        EXPECT_EQ(clipboardText(), QString::fromStdString(details));
    }
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(current->isVisible());
}

TEST_F(ErrorDetailsDialogTest, EmptyDetailsLeaveTheClipboardClearedWithAnEmptyText) {
    QGuiApplication::clipboard()->setText(QStringLiteral("lo que había antes"));
    open("");
    current->copyButton()->click();
    const std::optional<QString> text = clipboardText();
    // Both a clipboard without text and one with an empty text are accepted; only the old text
    // must be gone. The message is evaluated only on failure, when text is known to hold a value.
    EXPECT_TRUE(!text || text->isEmpty()) << text->toStdString();
}

TEST_F(ErrorDetailsDialogTest, ReturnPressesCerrarOnceAlsoFromInsideTheDetailsAndEscapeDoesNothing) {
    struct Case {
        const char* name;
        // Returns the widget that gets the focus and the keys.
        std::function<QWidget*(ErrorDetailsDialog&)> focus;
    };
    const Case cases[] = {
        {"the dialog", [](ErrorDetailsDialog& dialog) -> QWidget* { return &dialog; }},
        {"the details box", [](ErrorDetailsDialog& dialog) -> QWidget* { return dialog.detailsBox(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        closes = 0;
        open("línea 1\nlínea 2");
        QWidget* target = c.focus(*current);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_EQ(closes, 0);
        EXPECT_TRUE(current->isVisible());
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(closes, 1);
        // The dialog still exists after its first close, so a second Return and a click on the
        // button can both be tried; neither may send the signal again.
        QTest::keyClick(target, Qt::Key_Return);
        current->closeButton()->click();
        EXPECT_EQ(closes, 1);
        current->dismiss();
        // Destruction is completed by the event loop; without this the null check after the loop
        // could fail.
        test::processPending();
    }
    EXPECT_TRUE(current.isNull());
}

TEST_F(ErrorDetailsDialogTest, AWindowCloseClosesAndTheButtonsAreWhatTheyShouldBe) {
    open("x");
    EXPECT_TRUE(current->closeButton()->isDefault());
    // In Qt an autoDefault button takes over Return when it has the focus. With this off for both
    // buttons, Return stays with the close button.
    EXPECT_FALSE(current->closeButton()->autoDefault());
    EXPECT_FALSE(current->copyButton()->autoDefault());
    EXPECT_TRUE(current->detailsBox()->isReadOnly());
    current->close();
    EXPECT_EQ(closes, 1);
}

TEST_F(ErrorDetailsDialogTest, TwoHundredLinesOfDetailsDoNotGrowTheDialog) {
    open("una línea");
    // Taken before dismiss(), because current is null once the dialog is destroyed.
    const QSize oneLine = current->size();
    current->dismiss();
    test::processPending();
    std::string many;
    for (int line = 1; line <= 200; ++line) many += "Línea " + std::to_string(line) + " del registro\n";
    open(many);
    // The box keeps its fixed height whatever the text, so 200 lines give the same dialog size as
    // one.
    EXPECT_EQ(current->size(), oneLine);
    EXPECT_EQ(current->width(), 520);
    EXPECT_EQ(current->detailsBox()->height(), 220);
}

}  // namespace
}  // namespace orvenkast
