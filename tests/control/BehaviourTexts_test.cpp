// docs/behaviour.md quotes every refusal and warning text of the table verbatim.
#include "control/BehaviourTexts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "BehaviourDoc.h"  // kBehaviourDoc: the page's bytes, generated at configure time

namespace tavric {
namespace {

// The page as it reads: a line break and the indentation after it are one space.
std::string Flowed(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            out += ' ';
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(BehaviourTexts, EveryTextIsOnTheBehaviourPageVerbatim) {
    const std::string page = Flowed(std::string(kBehaviourDoc, sizeof kBehaviourDoc));
    ASSERT_GT(page.size(), 1000u);
    for (const std::string& text : BehaviourTexts()) {
        EXPECT_NE(page.find("\"" + text + "\""), std::string::npos) << "not quoted on docs/behaviour.md: " << text;
    }
}

TEST(BehaviourTexts, TheTableHoldsEveryUpdateFileProblemAndTheUpdatesLastWords) {
    const std::vector<std::string> texts = BehaviourTexts();
    const std::set<std::string> all(texts.begin(), texts.end());
    EXPECT_EQ(all.size(), texts.size()) << "a text twice";
    for (const UpdateFileProblem& p : kUpdateFileProblems)
        EXPECT_TRUE(all.count(std::string("TR1.hex refused: ") + p.text)) << p.text;
    for (const char* text : {kStillInUpdateModeText, kFlashLeftUnprotectedText, kNothingToWriteText, kCloseRefusedText,
                             kRangeRefusedText, kTextRangeError})
        EXPECT_TRUE(all.count(text)) << text;
}

}  // namespace
}  // namespace tavric
