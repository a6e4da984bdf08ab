// The application's assistant and the context it sends with every question.

#include <gtest/gtest.h>

#include "main/design/design.h"
#include "tests/main/app/app_fixture.h"

namespace {

class AppAssistant : public apptest::AppFixture {
protected:
    AppAssistant() : AppFixture({"caffeineUntil", "caffeineStart"}) {}
};

TEST_F(AppAssistant, FreshContextIsTheMachineAndKeepAwakeOff) {
    ASSERT_NE(app->assistant, nullptr);
    EXPECT_TRUE(app->assistant->msgs.empty());
    EXPECT_FALSE(app->assistant->thinking);

    std::string context = app->assistantContext();
    size_t lineFeed = context.find('\n');
    // Stops here because npos + 1 would wrap to 0 below.
    ASSERT_NE(lineFeed, std::string::npos);
    std::string machine = context.substr(0, lineFeed);
    EXPECT_EQ(machine.rfind("Computador: ", 0), 0u) << machine;
    // Built from the app's own disk total, so the check holds on any machine; the free amount
    // before it is not compared.
    std::string ending = " livres de " + gbs(app->stats->diskTotal) + ".";
    // A shorter line would make the unsigned subtraction below wrap and substr throw.
    ASSERT_GE(machine.size(), ending.size());
    EXPECT_EQ(machine.substr(machine.size() - ending.size()), ending);
    EXPECT_EQ(context.substr(lineFeed + 1), "Café (não dormir): desligado.");
}

}  // namespace
