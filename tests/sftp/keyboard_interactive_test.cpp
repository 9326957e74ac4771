// Keyboard-interactive answers: the password goes only to a single prompt whose answer is not
// shown; every other request is answered with nothing.
#include "platform/sftp/keyboard_interactive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct PromptCase {
    const char* name;
    friend void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }
    std::vector<bool> echoes; // one per prompt
    bool answered;            // the request counts as answered
    bool withPassword;        // its answers carry the password
};

class KeyboardInteractive : public ::testing::TestWithParam<PromptCase> {};

TEST_P(KeyboardInteractive, OnlyASingleHiddenPromptGetsThePassword)
{
    const PromptCase& c = GetParam();
    const QByteArray password("S3cret-pass");
    std::vector<std::string> texts;
    std::vector<LIBSSH2_USERAUTH_KBDINT_PROMPT> prompts;
    // All texts are made before the first prompt is, because a prompt keeps a pointer into its
    // text. Growing the vector moves the strings, and a short one such as "Prompt 0: " may hold
    // its characters inside itself.
    for (std::size_t i = 0; i < c.echoes.size(); ++i)
        texts.push_back("Prompt " + std::to_string(i) + ": ");
    for (std::size_t i = 0; i < c.echoes.size(); ++i)
        prompts.push_back({texts[i].data(), static_cast<unsigned>(texts[i].size()), static_cast<unsigned char>(c.echoes[i])});
    // Null at the start, so the check below shows that answerPrompts() gave each prompt a text,
    // even one of length 0.
    std::vector<LIBSSH2_USERAUTH_KBDINT_RESPONSE> responses(c.echoes.size(), {nullptr, 0});

    EXPECT_EQ(sftp::answerPrompts(password, static_cast<int>(prompts.size()), prompts.data(), responses.data()), c.answered);

    for (const LIBSSH2_USERAUTH_KBDINT_RESPONSE& response : responses) {
        ASSERT_NE(response.text, nullptr);
        EXPECT_EQ(QByteArray(response.text, response.length), c.withPassword ? password : QByteArray());
        // The texts belong to the caller and are released with free(), so answerPrompts() has to
        // allocate them with malloc().
        std::free(response.text);
    }
}

// A request that does not count as answered still gets empty texts for its prompts. With no
// prompts at all the request counts as answered without the password, and the loops have nothing
// to visit.
INSTANTIATE_TEST_SUITE_P(Table, KeyboardInteractive,
                         ::testing::Values(PromptCase{"singleHidden", {false}, true, true},
                                           PromptCase{"singleShown", {true}, false, false},
                                           PromptCase{"twoHidden", {false, false}, false, false},
                                           PromptCase{"hiddenAndShown", {false, true}, false, false},
                                           PromptCase{"none", {}, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
