// The text editor's size field, seconds field and commit-on-release slider, driven with keys and drags.
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "tests/support/qt_printers.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Showing a window and moving the focus can post events that post more, so one round may not be
// enough.
void settleFieldEvents() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Replaces the field's text as a user would: focus, select all, type, then Return or a focus change.
void typeInto(QLineEdit* input, const QString& text) {
    input->setFocus();
    settleFieldEvents();
    input->selectAll();
    // The field is emptied by a key of its own, because typing an empty string sends no keys; the
    // empty-input case below depends on this.
    QTest::keyClick(input, Qt::Key_Backspace);
    QTest::keyClicks(input, text);
}

// The second line edit gives the focus somewhere to go. The window owns the field, and the
// callback holds the rig's address, so a rig has to stay where it was built.
struct SizeFieldRig {
    QWidget window;
    QLineEdit other{&window};
    std::vector<double> commits;
    FontSizeField* field = new FontSizeField(0.07, 0.02, 0.2, [this](double f) { commits.push_back(f); }, &window);
    SizeFieldRig() {
        field->move(0, 40);
        window.resize(300, 120);
        window.show();
        // Qt gives keyboard focus only to widgets of the active window, and the focus checks rely
        // on it.
        window.activateWindow();
        settleFieldEvents();
    }
};

// The scale is linear, 1 for the smallest fraction and 100 for the largest. Number texts drop
// trailing zeros, and input may use a decimal comma or have spaces around it.
TEST(FontSizeFieldTest, ShowsAndParsesSizesOnTheOneToHundredScale) {
    EXPECT_EQ(editorNumberText(FontSizeField::shownNumber(0.07, 0.02, 0.2), 2), "28.5");
    EXPECT_EQ(editorNumberText(FontSizeField::shownNumber(0.1, 0.02, 0.2), 2), "45");
    EXPECT_EQ(editorNumberText(1.5, 3), "1.5");
    EXPECT_EQ(editorNumberText(300, 3), "300");

    struct Case {
        const char* typed;
        std::optional<double> committed;
        const char* shown;
    };
    const Case cases[] = {
        {"28,5", std::nullopt, "28.5"},  // equal to the start value: nothing to report
        {"100", 0.2, "100"},
        {"1", 0.02, "1"},
        {" 45 ", 0.1, "45"},
    };
    for (const Case& c : cases) {
        SizeFieldRig rig;
        typeInto(rig.field->input(), c.typed);
        QTest::keyClick(rig.field->input(), Qt::Key_Return);
        settleFieldEvents();
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(rig.field->input()->text(), c.shown);
        if (c.committed) {
            ASSERT_EQ(rig.commits.size(), 1u);
            EXPECT_DOUBLE_EQ(rig.commits[0], *c.committed);
        } else {
            EXPECT_TRUE(rig.commits.empty());
        }
        // Return ends the editing by giving up the focus, so later outside values may replace the
        // text.
        EXPECT_FALSE(rig.field->input()->hasFocus());
    }
}

TEST(FontSizeFieldTest, TwentyEightAndAHalfCommitsTheDefaultFraction) {
    QWidget window;
    std::vector<double> commits;
    // Starting from 0.1 makes 28.5 a real change: 0.02 + 0.18 * 27.5 / 99 = 0.07. The callback
    // only records, so the field itself has to remember this value for the second entry to count
    // as unchanged.
    auto* field = new FontSizeField(0.1, 0.02, 0.2, [&](double f) { commits.push_back(f); }, &window);
    window.show();
    settleFieldEvents();
    typeInto(field->input(), "28,5");
    QTest::keyClick(field->input(), Qt::Key_Return);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_NEAR(commits[0], 0.07, 1e-12);
    EXPECT_EQ(field->input()->text(), "28.5");
    // The same size again, written differently, is not reported twice.
    typeInto(field->input(), "28.50");
    QTest::keyClick(field->input(), Qt::Key_Return);
    EXPECT_EQ(commits.size(), 1u);
}

// 0 and 101 lie just outside the range. "inf" is tried because number parsers, Qt's among them,
// accept it as a number.
TEST(FontSizeFieldTest, OutOfRangeKeepsTheTextShowsTheErrorAndTypingHidesIt) {
    for (const char* typed : {"0", "101", "abc", "inf"}) {
        SizeFieldRig rig;
        typeInto(rig.field->input(), typed);
        QTest::keyClick(rig.field->input(), Qt::Key_Return);
        SCOPED_TRACE(typed);
        EXPECT_EQ(rig.field->errorText(), QStringLiteral("Enter 1\u2013100"));
        EXPECT_EQ(rig.field->input()->text(), typed);
        EXPECT_TRUE(rig.commits.empty());
        rig.field->input()->setFocus();
        // Any edit hides the error, even one that leaves bad text such as "ab"; the text is not
        // checked again until Return or the loss of focus.
        QTest::keyClick(rig.field->input(), Qt::Key_Backspace);
        EXPECT_EQ(rig.field->errorText(), std::nullopt);
    }
}

// Leaving the field commits like Return does, but only a changed value counts, so passing through
// reports nothing.
TEST(FontSizeFieldTest, LeavingWithoutTypingCommitsNothingAndLeavingAfterTypingCommits) {
    SizeFieldRig rig;
    rig.field->input()->setFocus();
    settleFieldEvents();
    rig.other.setFocus();
    settleFieldEvents();
    EXPECT_TRUE(rig.commits.empty());
    typeInto(rig.field->input(), "45");
    rig.other.setFocus();
    settleFieldEvents();
    ASSERT_EQ(rig.commits.size(), 1u);
    EXPECT_DOUBLE_EQ(rig.commits[0], 0.1);
}

TEST(FontSizeFieldTest, AnOutsideValueLeavesFocusedTextAndBecomesTheComparisonBase) {
    SizeFieldRig rig;
    typeInto(rig.field->input(), "45");
    // Two things happen here: the typed text stays because the field has focus, and 0.1 replaces
    // 0.07 as the value to compare with. The 45 typed before equals 0.1, so Return has nothing to
    // report.
    rig.field->setValue(0.1);  // an undo elsewhere while the user types
    EXPECT_EQ(rig.field->input()->text(), "45");
    QTest::keyClick(rig.field->input(), Qt::Key_Return);
    EXPECT_TRUE(rig.commits.empty()) << "45 is the value the field was just given";
    // Not focused: the new value shows at once.
    rig.field->setValue(0.2);
    EXPECT_EQ(rig.field->input()->text(), "100");
}

// The field starts at 500 ms and accepts 100 to 300000 ms, which the user sees as 0.1 to 300
// seconds.
struct SecondsRig {
    QWidget window;
    QLineEdit other{&window};
    std::vector<int> commits;
    SecondsDurationField* field = new SecondsDurationField("In duration", "text-in-duration-seconds-input", 500, 100, 300000,
                                                           [this](int ms) { commits.push_back(ms); }, &window);
    SecondsRig() {
        field->move(0, 40);
        window.resize(300, 120);
        window.show();
        settleFieldEvents();
    }
};

TEST(SecondsDurationFieldTest, CommitsWholeMillisecondsWithinTheRange) {
    struct Case {
        const char* typed;
        std::optional<int> committed;
        const char* shown;
        bool error;
    };
    // The range is checked before rounding: 300.0004 s would round to the allowed 300000 ms but is
    // refused. Within the range 2.0004 becomes 2000 ms, and 1.2345 is 1234.5 ms, rounded to 1235
    // and shown as 1.235.
    const Case cases[] = {
        {"2.0004", 2000, "2", false},
        {"300", 300000, "300", false},
        {"0,1", 100, "0.1", false},
        {"1.2345", 1235, "1.235", false},  // halves round away from zero
        {"0.5", std::nullopt, "0.5", false},
        {"0.05", std::nullopt, "0.05", true},
        {"300.0004", std::nullopt, "300.0004", true},
        {"", std::nullopt, "", true},
    };
    for (const Case& c : cases) {
        SecondsRig rig;
        typeInto(rig.field->input(), c.typed);
        QTest::keyClick(rig.field->input(), Qt::Key_Return);
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(rig.field->input()->text(), c.shown);
        EXPECT_EQ(rig.commits, c.committed ? std::vector<int>{*c.committed} : std::vector<int>{});
        if (c.error) EXPECT_EQ(rig.field->errorText(), QStringLiteral("Enter 0.1\u2013300 seconds"));
        else EXPECT_EQ(rig.field->errorText(), std::nullopt);
    }
}

TEST(SecondsDurationFieldTest, LeavingRechecksAndReportsOnlyAChange) {
    SecondsRig rig;
    rig.field->input()->setFocus();
    settleFieldEvents();
    rig.other.setFocus();
    settleFieldEvents();
    EXPECT_TRUE(rig.commits.empty());
    typeInto(rig.field->input(), "0.05");
    rig.other.setFocus();
    settleFieldEvents();
    EXPECT_TRUE(rig.field->errorText().has_value());
    typeInto(rig.field->input(), "1.5");
    EXPECT_FALSE(rig.field->errorText().has_value()) << "typing hides the error";
    rig.other.setFocus();
    settleFieldEvents();
    // The whole list is compared, so the refused 0.05 must not have left an entry before the 1500.
    EXPECT_EQ(rig.commits, std::vector<int>{1500});
}

TEST(CommitOnReleaseSliderTest, OneDragFromEndToEndIsOneCommitWithTheEndValue) {
    QWidget window;
    std::vector<double> commits;
    auto* slider = new CommitOnReleaseSlider("Tracking", -0.05, 0.6, [&](double v) { commits.push_back(v); }, &window);
    slider->setValue(0, "0.00");
    window.resize(300, 80);
    slider->resize(300, 60);
    window.show();
    settleFieldEvents();
    QSlider* handle = slider->row()->slider();
    // The drag has to begin on the handle, and only the style knows where that is. QSlider's own
    // initStyleOption() is protected, so the option is filled in by hand.
    QStyleOptionSlider option;
    option.initFrom(handle);
    option.orientation = Qt::Horizontal;
    option.minimum = handle->minimum();
    option.maximum = handle->maximum();
    option.sliderPosition = handle->value();
    option.sliderValue = handle->value();
    const QRect thumb = handle->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, handle);
    const QPoint start = thumb.center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // The pointer goes 40 pixels beyond the right edge, so the value has to stop at the maximum of
    // 0.6.
    for (int x = start.x(); x < handle->width() + 40; x += 20) QTest::mouseMove(handle, QPoint(x, start.y()));
    QTest::mouseMove(handle, QPoint(handle->width() + 40, start.y()));
    // During the drag the new value is held apart in dragValue(); the callback runs only on
    // release, which keeps a long drag to one commit, and the held value is then cleared.
    EXPECT_TRUE(commits.empty());
    EXPECT_TRUE(slider->dragValue().has_value());
    EXPECT_EQ(slider->title()->text(), "Tracking: 0.00") << "the title keeps the committed value during the drag";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(handle->width() + 40, start.y()));
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_NEAR(commits[0], 0.6, 1e-9);
    EXPECT_FALSE(slider->dragValue().has_value());
}

}  // namespace
}  // namespace kestrovan
