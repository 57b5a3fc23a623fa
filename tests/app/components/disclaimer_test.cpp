/*
 * Checks the disclaimer from the dialog up to what is stored. The dialog tests drive a real modal
 * run with a fake clock and check the reading time, the refusal bars and which links open. The
 * flow tests pass their own dialog runner to run_disclaimer and then look at the configuration
 * flag and the marker file under HOME. Flag, HOME and desktop opener are process-wide, so they are
 * set up and put back around the tests.
 */
#include "app/common/disclaimer.h"
#include "../qt_wait.h"
#include "app/common/desktop_opener.h"
#include "app/components/message_box_disclaimer.h"
#include "app/components/message_box_html.h"
#include "fluent/info_bar.h"
#include "fluent/push_button.h"
#include "module/config/config.h"
#include "platform/fake_clock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Finds the refusal bars by their title, so other bars in the dialog are not counted.
std::vector<fluent::InfoBar*> tooShortBars(QWidget& box) {
    std::vector<fluent::InfoBar*> bars;
    for (auto* bar : box.findChildren<fluent::InfoBar*>())
        if (bar->title() == QString::fromUtf8(MessageBoxDisclaimer::kTooShortTitle)) bars.push_back(bar);
    return bars;
}

TEST(MessageBoxDisclaimer, ReadingTimeCountsFromOpeningOrLastRefusal) {
    enum class Do { Acknowledge, Decline, Escape, CloseGesture };
    struct Step {
        double after;  // seconds of the fake clock before the press
        Do press;
        // False means that the press must leave the dialog open; after a step that closes it, no
        // further steps run.
        bool closes;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // The codes run against intuition: the acknowledging button is the cancel button and gives
        // Rejected, while 退出 is the yes button and gives Accepted.
        int result;
    };
    // A refusal restarts the reading time. In the second case the presses come at 9, 14, 23.9 and
    // 33.9 s, and only the last has a full 10 s since the refusal before it.
    const Case cases[] = {
        {"9 s refused, then 10 s after that accepted",
         {{9, Do::Acknowledge, false}, {10, Do::Acknowledge, true}},
         QDialog::Rejected},
        {"14 s after opening but 5 s after the refusal refused",
         {{9, Do::Acknowledge, false},
          {5, Do::Acknowledge, false},
          {9.9, Do::Acknowledge, false},
          {10, Do::Acknowledge, true}},
         QDialog::Rejected},
        {"exactly 10 s is enough", {{10, Do::Acknowledge, true}}, QDialog::Rejected},
        {"退出 in the first second", {{0.5, Do::Decline, true}}, QDialog::Accepted},
        {"Escape and closing gestures change nothing, also late",
         {{20, Do::Escape, false}, {0, Do::CloseGesture, false}, {0, Do::Acknowledge, true}},
         QDialog::Rejected},
    };
    QWidget host;
    host.resize(960, 640);
    host.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new clock for each case, moved only by advance(). If the 60 s spent before exec()
        // counted, the first press of the first case would come at 69 s and be accepted instead of
        // refused.
        platform::FakeClock clock;
        MessageBoxDisclaimer box("免责声明", "<p>通知</p>", &host, &clock);
        EXPECT_EQ(box.yesButton()->text(), "退出");
        EXPECT_EQ(box.cancelButton()->text(), "我已知晓");
        // Time before the modal run does not count: the run records the opening time again.
        clock.advance(60);
        bool stepsDone = false;
        // exec() blocks, so the steps are queued beforehand and run inside its event loop.
        QTimer::singleShot(0, &box, [&] {
            std::size_t refusals = 0;
            for (const Step& step : c.steps) {
                clock.advance(step.after);
                // Counted before the press, so the checks below see just what this step added;
                // bars from earlier refusals may still be there.
                const std::size_t before = tooShortBars(box).size();
                switch (step.press) {
                    case Do::Acknowledge:
                        box.cancelButton()->click();
                        break;
                    case Do::Decline:
                        box.yesButton()->click();
                        break;
                    case Do::Escape:
                        QTest::keyClick(&box, Qt::Key_Escape);
                        break;
                    case Do::CloseGesture:
                        box.close();
                        break;
                }
                if (step.closes) {
                    EXPECT_FALSE(box.isVisible());
                    // Leaves the loop over the steps, not the switch, which has already ended.
                    break;
                }
                EXPECT_TRUE(box.isVisible());
                if (step.press == Do::Acknowledge) {
                    ++refusals;
                    const auto bars = tooShortBars(box);
                    ASSERT_EQ(bars.size(), before + 1);
                    EXPECT_EQ(bars.back()->kind(), fluent::InfoBarKind::Error);
                    EXPECT_EQ(bars.back()->duration(), 5000);
                    EXPECT_TRUE(bars.back()->content().isEmpty());
                    EXPECT_NE(bars.back()->closeButton(), nullptr);
                } else {
                    EXPECT_EQ(tooShortBars(box).size(), before);
                }
            }
            stepsDone = true;
            // The code -1 is neither Accepted nor Rejected, so a forced end also fails the check
            // of the result.
            if (box.isVisible()) box.done(-1);  // a failed case must not hang the run
        });
        EXPECT_EQ(box.exec(), c.result);
        // Without this, a dialog that closed before the steps ran to their end could still pass on
        // its result code.
        EXPECT_TRUE(stepsDone);
        // The bars go with the dialog.
        EXPECT_TRUE(test::qt_wait_until([&] { return tooShortBars(box).empty(); }));
    }
}

TEST(MessageBoxHtml, LinksOpenOnlyForWebAddresses) {
    std::vector<QString> opened;
    // Replaces the opener for the whole process, so links are recorded here and no browser starts.
    // The call with {} further down takes the recorder out again, since it refers to a local
    // vector.
    set_desktop_opener([&](const QString& address) {
        opened.push_back(address);
        return true;
    });
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://example.org/release", true},
        {"HTTP://example.org/x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org/file", false},
        {"/relative/path", false},
        {"https://", false},
    };
    MessageBoxHtml box("标题", "<a href=\"https://example.org\">链接</a>");
    for (const Case& c : cases) {
        opened.clear();
        // Emitting the label's signal directly stands in for a mouse click, so the box need not be
        // shown.
        emit box.htmlLabel()->linkActivated(QString::fromUtf8(c.link));
        EXPECT_EQ(opened.size(), c.opens ? 1u : 0u) << c.link;
    }
    set_desktop_opener({});
    EXPECT_EQ(box.htmlLabel()->textFormat(), Qt::RichText);
    EXPECT_EQ(box.htmlLabel()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(box.contentLabel(), nullptr);
    // Cancel button first.
    EXPECT_LT(box.buttonLayout()->indexOf(box.cancelButton()), box.buttonLayout()->indexOf(box.yesButton()));
}

// Gives each flow test a cleared flag and an empty scratch folder, where the tests that need a
// HOME path place it.
class DisclaimerFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = cfg().get_value(disclaimer_flag_key());
        cfg().set_value(disclaimer_flag_key(), false);
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        // The process id keeps test processes running at the same time out of each other's folder;
        // leftovers under a reused id are removed next.
        dir_ = fs::temp_directory_path() / ("kv_disclaimer_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        host_.resize(960, 640);
        host_.show();
    }
    void TearDown() override {
        cfg().set_value(disclaimer_flag_key(), saved_);
        if (savedHome_) ::setenv("HOME", savedHome_->c_str(), 1);
        fs::remove_all(dir_);
    }
    // Presses the button after the given reading time and returns the dialog's result.
    std::function<int(MessageBoxDisclaimer&)> press(platform::FakeClock& clock, bool acknowledge) {
        // The clock is held by reference and must outlive the returned function. The inner lambda
        // may refer to this call's locals because exec() does not return until the dialog has
        // closed.
        return [&clock, acknowledge](MessageBoxDisclaimer& box) {
            QTimer::singleShot(0, &box, [&] {
                // One second more than the 10 s reading time, so acknowledging is accepted at the
                // first press.
                clock.advance(11);
                (acknowledge ? box.cancelButton() : static_cast<QPushButton*>(box.yesButton()))->click();
                if (box.isVisible()) box.done(-1);
            });
            return box.exec();
        };
    }
    nlohmann::json saved_;
    std::optional<std::string> savedHome_;
    fs::path dir_;
    QWidget host_;
};

TEST_F(DisclaimerFlowTest, AcknowledgingStoresTheFlagAndTheMarker) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    platform::FakeClock clock;
    const DisclaimerOutcome outcome = run_disclaimer(&host_, &clock, press(clock, true));
    EXPECT_EQ(outcome.kind, DisclaimerOutcome::Kind::Acknowledged) << outcome.reason;
    // auto_update is the key that disclaimer_flag_key() returns; SetUp stored false there, so true
    // comes from this run.
    EXPECT_EQ(cfg().get_value("auto_update"), nlohmann::json(true));
    const fs::path marker = home / ".korvellassistant" / "disclaimer";
    ASSERT_TRUE(fs::is_regular_file(marker));
    // The marker counts by existing; nothing is written into it.
    EXPECT_EQ(fs::file_size(marker), 0u);

    // An existing marker is left as it is.
    std::ofstream(marker) << "kept";
    cfg().set_value("auto_update", false);
    // The clock already stands at 11 s, but reading time starts anew with each opening, so the
    // runner's next 11 s are enough again.
    EXPECT_EQ(run_disclaimer(&host_, &clock, press(clock, true)).kind, DisclaimerOutcome::Kind::Acknowledged);
    // Four bytes are the "kept" written above: a second run that truncated or rewrote the marker
    // would change the size.
    EXPECT_EQ(fs::file_size(marker), 4u);
}

TEST_F(DisclaimerFlowTest, DecliningStoresNothing) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    platform::FakeClock clock;
    EXPECT_EQ(run_disclaimer(&host_, &clock, press(clock, false)).kind, DisclaimerOutcome::Kind::Declined);
    EXPECT_EQ(cfg().get_value("auto_update"), nlohmann::json(false));
    // Not even the folder for the marker may be created when the user declines.
    EXPECT_FALSE(fs::exists(home / ".korvellassistant"));
}

TEST_F(DisclaimerFlowTest, AMarkerThatCannotBeMadeIsAFailure) {
    // A home folder below a regular file can hold nothing (permissions prove nothing as root).
    std::ofstream(dir_ / "file") << "x";
    ::setenv("HOME", (dir_ / "file" / "home").c_str(), 1);
    platform::FakeClock clock;
    const DisclaimerOutcome outcome = run_disclaimer(&host_, &clock, press(clock, true));
    EXPECT_EQ(outcome.kind, DisclaimerOutcome::Kind::Failed);
    // The reason has to name the path that failed, so that the user can find it.
    EXPECT_NE(outcome.reason.find(".korvellassistant"), std::string::npos) << outcome.reason;

}

TEST_F(DisclaimerFlowTest, WithoutAHomeFolderTheAcknowledgementIsStoredAndTheNoticeEndsWithoutAFailure) {
    ::unsetenv("HOME");
    platform::FakeClock clock;
    const DisclaimerOutcome outcome = run_disclaimer(&host_, &clock, press(clock, true));
    // A kind of its own, apart from Failed: there is no place for a marker, yet the flag is still
    // stored.
    EXPECT_EQ(outcome.kind, DisclaimerOutcome::Kind::NoHome) << outcome.reason;
    EXPECT_NE(outcome.reason.find("HOME"), std::string::npos) << outcome.reason;
    EXPECT_EQ(cfg().get_value("auto_update"), nlohmann::json(true));
}

TEST(DisclaimerNotice, IsHtmlWithStyledLinksAndTheColouredHeadings) {
    EXPECT_EQ(disclaimer_flag_key(), "auto_update");
    EXPECT_EQ(disclaimer_title(), "免责声明");
    const QString html = disclaimer_content();
    EXPECT_TRUE(html.startsWith("<style>a { color: #f18cb9; font-weight: bold; }</style>"));
    // Converted from Markdown: no Markdown syntax left, links and quotes as HTML.
    EXPECT_FALSE(html.contains("**"));
    // The sequence "](" joins text and address in a Markdown link, so finding it would mean an
    // unconverted link.
    EXPECT_FALSE(html.contains("]("));
    EXPECT_TRUE(html.contains("<a href=\"https://"));
    EXPECT_EQ(html.count("<blockquote>"), 2);
    EXPECT_EQ(html.count("<h3><font color=\"#f18cb9\">"), 2);
    EXPECT_TRUE(html.contains("退款"));
}

}  // namespace
}  // namespace kv
