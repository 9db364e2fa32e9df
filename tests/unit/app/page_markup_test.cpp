/*
 * Tests the page markup and the wizard pages built on it. parsePageLine reads one line's alignment
 * and colour marks, and splitPageLines and pageWords turn a page text into six lines or one line
 * of words. splitPage parts a label from its text. WizardPages and WizardPresenter are checked by
 * the calls they leave on a RecordingView over a ResourceTable that the fixture fills.
 */
#include "app/page_markup.h"
#include "app/wizard_pages.h"
#include "app/wizard_presenter.h"
#include "platform/resources.h"
#include "recording_view.h"

#include <gtest/gtest.h>

namespace fwup {
namespace {

using test::RecordingView;

// Names each parameterized case by its position, so a failing case reads as case0, case1 and so
// on.
const auto byIndex = [](const auto& info) { return "case" + std::to_string(info.index); };

// --- one line

struct LineCase {
    std::string line;
    Align align;
    std::optional<std::uint32_t> rgb;
    std::string text;
};

class PageLineTest : public ::testing::TestWithParam<LineCase> {};

// The cases show the rules: an optional first character <, | or > sets left, centre or right
// (centre when there is none), then # with six hex digits in either case sets the colour. Only one
// alignment mark is taken, so ||x keeps |x.
TEST_P(PageLineTest, Marks) {
    const LineCase& c = GetParam();
    const PageLine line = parsePageLine(c.line);
    EXPECT_EQ(line.align, c.align);
    EXPECT_EQ(line.rgb, c.rgb);
    EXPECT_EQ(line.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageLineTest,
    ::testing::Values(LineCase{"<#0000FF\t1) Disconnect DC-Power-cable if connected.", Align::left,
                               0x0000FF, "\t1) Disconnect DC-Power-cable if connected."},
                      LineCase{"|word", Align::center, std::nullopt, "word"},
                      LineCase{"#FF0000Update did not succeed.", Align::center, 0xFF0000,
                               "Update did not succeed."},
                      LineCase{">x", Align::right, std::nullopt, "x"},
                      LineCase{">#a0b1C2x", Align::right, 0xA0B1C2, "x"},
                      LineCase{"Plain text", Align::center, std::nullopt, "Plain text"},
                      LineCase{"||x", Align::center, std::nullopt, "|x"},
                      LineCase{"<", Align::left, std::nullopt, ""},
                      LineCase{"", Align::center, std::nullopt, ""},
                      LineCase{"#0000FF", Align::center, 0x0000FF, ""},
                      // The colour mark must come first after the alignment mark.
                      LineCase{"#0000FF<x", Align::center, 0x0000FF, "<x"},
                      // Fewer than six hex digits: no colour mark, the text is kept as it stands.
                      LineCase{"#12345", Align::center, std::nullopt, "#12345"},
                      LineCase{"<#12G456 text", Align::left, std::nullopt, "#12G456 text"}),
    byIndex);

// --- a page text into six lines

struct LinesCase {
    std::string text;
    std::array<std::string, textLineCount> lines;
};

class PageLinesTest : public ::testing::TestWithParam<LinesCase> {};

// A page text is split at line breaks into exactly six lines: lines past the sixth are dropped,
// missing ones are empty, and a trailing line break adds one empty line.
TEST_P(PageLinesTest, SixLines) {
    EXPECT_EQ(splitPageLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PageLinesTest,
    ::testing::Values(LinesCase{"1\n2\n3\n4\n5\n6", {"1", "2", "3", "4", "5", "6"}},
                      LinesCase{"1\n2\n3\n4\n5\n6\n7\n8", {"1", "2", "3", "4", "5", "6"}},
                      LinesCase{"1\n2", {"1", "2", "", "", "", ""}},
                      LinesCase{"\nb\n\nd", {"", "b", "", "d", "", ""}},
                      LinesCase{"a\n", {"a", "", "", "", "", ""}}, LinesCase{"", {}}),
    byIndex);

TEST(PageLines, TextIsCutLikeItsBuffer) {
    const std::string text = std::string(600, 'x') + "\nsecond";
    const auto lines = splitPageLines(text);
    EXPECT_EQ(lines[0], std::string(511, 'x'));
    EXPECT_EQ(lines[1], "");
}

// --- a page text as one line of words

TEST(PageWords, TheLinesWithoutTheirMarks) {
    const struct {
        std::string text;
        std::string words;
    } cases[] = {
        {"\n#FF0000Communication error occured.\n#FF0000Update did not succeed.",
         "Communication error occured. Update did not succeed."},
        {"<#0000FF\t1) Disconnect\n\n>  two  blanks\t", "1) Disconnect two blanks"},
        {"#12345 stays", "#12345 stays"},
        {"\n\n", ""},
        {"1\n2\n3\n4\n5\n6\nseventh", "1 2 3 4 5 6"},
    };
    // pageWords drops the marks, skips empty lines, collapses runs of spaces and tabs into one
    // space and trims both ends. Like splitPageLines, it looks at six lines only, so seventh is
    // lost.
    for (const auto& c : cases)
        EXPECT_EQ(pageWords(c.text), c.words) << c.text;
}

// --- a page into label and text

TEST(SplitPage, AtTheFirstLineBreak) {
    // A page is its label up to the first line break and its text after it; with nothing after the
    // break, the text is empty.
    const auto cancel = splitPage("Cancel\n");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->label, "Cancel");
    EXPECT_EQ(cancel->text, "");

    // A leading line break gives an empty label, which hides the button when such a page is shown.
    const auto noLabel = splitPage("\nline\nline");
    ASSERT_TRUE(noLabel);
    EXPECT_EQ(noLabel->label, "");
    EXPECT_EQ(noLabel->text, "line\nline");

    EXPECT_FALSE(splitPage("no line break"));
    EXPECT_FALSE(splitPage(""));
    // A line break beyond the 511 characters the buffer holds is not seen.
    EXPECT_FALSE(splitPage(std::string(511, 'x') + "\ntext"));
}

// --- the page operations on a view

class WizardPagesTest : public ::testing::Test {
protected:
    // Ids 412 and 413 are well-formed pages, 500 has no line break, and 501 is a 100-character
    // string for checking how labels are cut. 410 is the only bitmap, so 411 is missing.
    WizardPagesTest() {
        resources.strings[412] =
            "\nPlease follow these instructions!\n\n<#0000FF\t1) Disconnect DC-Power-cable if "
            "connected.\n<#0000FF\t2) Make sure SWIFTPROBEnetline is turned off.\n<#0000FF\t3) "
            "Connect RS232 to the PC.\n<#0000FF\t4) Connect DC-Power-cable.";
        resources.strings[413] = "Cancel\n";
        resources.strings[500] = "no line break";
        resources.strings[501] = std::string(100, 'L');
        resources.bitmaps[410] = resources.keep("BM");
    }
    ResourceTable resources;
    RecordingView view;
    // Declared after resources and view, which are constructed first, so pages gets both fully
    // built.
    WizardPages pages{view, resources};
};

TEST_F(WizardPagesTest, InstructionsPageWithoutButton) {
    // showPage returns 0 for a page it shows. Page 412's empty label hides the button, and its
    // first text line is centred with no marks. The lines starting <#0000FF are left-aligned and
    // blue, with their tab kept.
    EXPECT_EQ(pages.showPage(412), 0);
    const RecordingView::Screen s = view.screen();
    EXPECT_FALSE(s.visible.at(Control::button));
    EXPECT_EQ(s.lines[0].text, "Please follow these instructions!");
    EXPECT_EQ(s.lines[0].align, Align::center);
    EXPECT_TRUE(s.lineVisible[0]);
    EXPECT_FALSE(s.lineVisible[1]); // an empty line hides its control
    EXPECT_EQ(s.lines[2].text, "\t1) Disconnect DC-Power-cable if connected.");
    EXPECT_EQ(s.lines[2].align, Align::left);
    EXPECT_EQ(s.lines[2].rgb, 0x0000FFu);
    EXPECT_TRUE(s.lineVisible[5]);
    EXPECT_NE(view.find("page 412"), -1);
}

TEST_F(WizardPagesTest, ButtonOnlyPageHidesTheLines) {
    pages.showPage(412);
    EXPECT_EQ(pages.showPage(413), 0);
    const RecordingView::Screen s = view.screen();
    EXPECT_EQ(s.buttonLabel, "Cancel");
    EXPECT_TRUE(s.visible.at(Control::button));
    EXPECT_TRUE(s.buttonFocused);
    for (bool visible : s.lineVisible)
        EXPECT_FALSE(visible);
    EXPECT_EQ(s.lines[0].text, "Please follow these instructions!"); // hidden, not cleared
}

TEST_F(WizardPagesTest, TwoLinesEmptyTheOthers) {
    pages.showPage(412);
    // A page given as text is shown like one given by id; the four lines it lacks are written
    // empty and hidden, unlike on the button-only page.
    EXPECT_EQ(pages.showPage("OK\nfirst\nsecond"), 0);
    const RecordingView::Screen s = view.screen();
    EXPECT_EQ(s.lines[1].text, "second");
    for (int i = 2; i < textLineCount; ++i) {
        EXPECT_EQ(s.lines[static_cast<std::size_t>(i)].text, "");
        EXPECT_FALSE(s.lineVisible[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(s.buttonLabel, "OK");
}

TEST_F(WizardPagesTest, RejectedPagesChangeNothing) {
    // Each rejected call either returns 1 or does nothing, and none of them touches the view, so
    // no call is recorded.
    EXPECT_EQ(pages.showPage(500), 1);         // no line break
    EXPECT_EQ(pages.showPage(415), 1);         // missing
    EXPECT_EQ(pages.showPage("just text"), 1); // no line break
    pages.setButtonLabel(415);                 // missing
    pages.setPageText(415);                    // missing
    EXPECT_TRUE(view.calls().empty());
}

TEST_F(WizardPagesTest, ButtonLabelByIdIsCutToItsBuffer) {
    pages.setButtonLabel(501);
    // A label taken by id is cut to 63 characters, and setting it also shows the button.
    EXPECT_EQ(view.screen().buttonLabel, std::string(63, 'L'));
    EXPECT_TRUE(view.screen().visible.at(Control::button));
}

TEST_F(WizardPagesTest, MissingPictureFallsBackToBitmapOne) {
    pages.setPicture(410);
    EXPECT_EQ(view.screen().picture, 410);
    pages.setPicture(411);
    // Id 410 has a bitmap and is used as it is; 411 has none and is replaced by 1.
    EXPECT_EQ(view.screen().picture, 1);
}

// The wizard as a view of an engine: each report drawn into the window's controls.
TEST_F(WizardPagesTest, ThePresenterDrawsTheEngineReports) {
    WizardPresenter presenter(view, resources);
    presenter.header("SWIFTPROBEnetline", "V2.0.13");
    presenter.instrumentFirmware("V2.0.12");
    presenter.lookingFor("/dev/ttyUSB0", 12);
    presenter.stage(Stage::switching);
    presenter.stage(Stage::nothingToUpdate);
    presenter.scene(Scene::updating);
    presenter.notice("Check the cable.");
    presenter.timer(30000);
    RoundReport round;
    // A default RoundReport adds nothing to the log; only the interrupted one adds cut short.
    presenter.roundEnded(round); // a round whose write was whole: nothing to say
    round.interrupted = true;
    presenter.roundEnded(round);
    // The view has no WizardInput, so postCancel is recorded but goes no further.
    presenter.closeAsked();
    presenter.ended();
    // Traced order: the switching stage clears the activity, hides all six lines through
    // setTextLineVisible and shows the Cancel page 413. The nothingToUpdate stage writes all six
    // lines through setTextLine, so its hidden lines are logged as line i hidden.
    EXPECT_EQ(view.calls(), (std::vector<std::string>{"product SWIFTPROBEnetline",
                                                      "new V2.0.13",
                                                      "current V2.0.12",
                                                      "activity Looking for /dev/ttyUSB0 (12 s)",
                                                      "activity ",
                                                      "hide line 0",
                                                      "hide line 1",
                                                      "hide line 2",
                                                      "hide line 3",
                                                      "hide line 4",
                                                      "hide line 5",
                                                      "button Cancel",
                                                      "show button",
                                                      "focus",
                                                      "page 413",
                                                      "activity ",
                                                      "line 0 hidden",
                                                      "line 1 Nothing can be updated.",
                                                      "line 2 hidden",
                                                      "line 3 hidden",
                                                      "line 4 hidden",
                                                      "line 5 hidden",
                                                      "button Finish",
                                                      "show button",
                                                      "focus",
                                                      "picture 1",
                                                      "notice Check the cable.",
                                                      "timer 30000",
                                                      "cut short",
                                                      "postCancel",
                                                      "endDialog"}));
    EXPECT_EQ(view.screen().lines[1].rgb, 0xFF0000u);
}

// The bar and the button share their place: where the button stays, only the percentage shows.
TEST_F(WizardPagesTest, ThePresenterShowsProgressWithOrWithoutTheBar) {
    // Runs the same calls twice on one presenter and clears the log between runs; clear keeps the
    // screen state.
    WizardPresenter presenter(view, resources);
    for (const bool bar : {true, false}) {
        view.clear();
        presenter.uninterruptible();
        // The argument is the opposite of bar: passing true leaves show bar out of the log, and
        // every other call is the same in both runs.
        presenter.progressShown(!bar);
        presenter.progress(WritePhase::program, 49);
        // progressHidden clears the phase text and hides the bar and the percentage, even in the
        // run where the bar was never shown.
        presenter.progressHidden();
        std::vector<std::string> expected{"hide button", "progress 0", "percent 0%"};
        if (bar) expected.push_back("show bar");
        for (const char* call : {"show percent", "phase Programming", "progress 49", "percent 49%",
                                 "phase ", "hide bar", "hide percent"})
            expected.emplace_back(call);
        EXPECT_EQ(view.calls(), expected) << bar;
    }
}

} // namespace
} // namespace fwup
