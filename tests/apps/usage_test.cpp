// The programs' command lines: a wrong argument count prints the usage line, naming the program
// as invoked, and ends with status 1.
#include <gtest/gtest.h>

#include "testUtil.h"

namespace {

struct UsageCase
{
    const char* program;
    std::vector<std::string> args;
    // Compared exactly, with no newline added; the trailing space in "<image> " is part of the
    // expected text.
    const char* usageAfterName;
};

void PrintTo(const UsageCase& c, std::ostream* os)
{
    *os << c.program << " with " << c.args.size() << " argument(s)";
}

class ProgramUsage : public ::testing::TestWithParam<UsageCase>
{
};

// The program is started under an invented name, passed as runProcess's last argument. Finding
// that name in the usage line shows that it comes from the invocation and isn't fixed in the
// program.
TEST_P(ProgramUsage, WrongCountPrintsUsageAndExits1)
{
    const UsageCase& c = GetParam();
    std::vector<std::string> argv = {testutil::binPath(c.program)};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const std::string invokedAs = std::string("./renamed-") + c.program;
    testutil::ProcResult r = testutil::runProcess(argv, "", 30, invokedAs);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "usage: " + invokedAs + " " + c.usageAfterName);
    EXPECT_EQ(r.out, "");
}

// The programs take one, two and three arguments in turn; the cases give none, too few or too
// many.
INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramUsage,
    ::testing::Values(UsageCase{"segdemo-image", {}, "<image> "},
                      UsageCase{"segdemo-image", {"a.png", "b"}, "<image> "},
                      UsageCase{"segdemo-flow", {}, "<image_1> <flowMap/disparity>"},
                      UsageCase{"segdemo-flow", {"a.png"}, "<image_1> <flowMap/disparity>"},
                      UsageCase{"segdemo-flow", {"a", "b", "c"}, "<image_1> <flowMap/disparity>"},
                      UsageCase{"segdemo-table", {}, "<image> <flowMap> <tableTopImg>"},
                      UsageCase{"segdemo-table", {"a", "b"}, "<image> <flowMap> <tableTopImg>"},
                      UsageCase{"segdemo-table", {"a", "b", "c", "d"}, "<image> <flowMap> <tableTopImg>"}),
    [](const auto& info) {
        // Drops the 8 characters of "segdemo-", as gtest names can't contain a dash. The argument
        // count keeps cases of one program apart: segdemo-flow with one argument becomes
        // "flow_1args".
        std::string name = std::string(info.param.program).substr(8) + "_" +
                           std::to_string(info.param.args.size()) + "args";
        return name;
    });

// One argument is the right count, so the program gets past the usage check and fails on reading.
TEST(ProgramImage, UnreadableImageEndsWithStatus1)
{
    testutil::ProcResult r = testutil::runProcess({testutil::binPath("segdemo-image"), "/nonexistent.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\n unable to read /nonexistent.png");
}

}  // namespace
