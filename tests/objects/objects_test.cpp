// The two relocatable objects: their ELF kind, what they define and what they leave to the
// program they are linked into; and a program linked from the polar-cut object.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "testUtil.h"

namespace {

using testutil::binPath;
using testutil::shell;

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

// Demangled names of the symbols the object leaves undefined.
std::vector<std::string> undefinedSymbols(const std::string& object)
{
    std::vector<std::string> names;
    for (const std::string& l : lines(shell("nm -C -u '" + object + "'"))) {
        const size_t u = l.find("U ");
        names.push_back(l.substr(u + 2));
    }
    return names;
}

bool definesText(const std::string& object, const std::string& name)
{
    for (const std::string& l : lines(shell("nm -C --defined-only '" + object + "'")))
        if (l.find(" T " + name + "(") != std::string::npos)
            return true;
    return false;
}

// C and C++ runtime, maths and allocation: what every object leaves to the program.
const char* kRuntime =
    R"(^(_Unwind_\w+|__cxa_\w+|__gxx_personality_v0|__stack_chk_fail(_local)?|_GLOBAL_OFFSET_TABLE_|)"
    R"(__dso_handle|__x86\.get_pc_thunk\.\w+|operator (new|delete)(\[\])?\(.*\)|std::.*|)"
    R"(mem(set|cpy|move|cmp)|malloc|calloc|realloc|free|abort|exit|f?printf|puts|fputs|putchar|fwrite|fflush|stdout|stderr|)"
    R"((pow|exp|log|sqrt|sin|cos|tan|atan2?|floor|ceil|fmod|round|lround|cbrt)f?)$)";

struct ObjectCase
{
    const char* name;
    const char* file;
    const char* elfMachine;       // as readelf -h prints it
    const char* fileKind;         // as file(1) prints it
    std::vector<std::string> defines;
    const char* leftToProgram;    // regex of the symbols its description leaves to the program
};

void PrintTo(const ObjectCase& c, std::ostream* os) { *os << c.file; }

class RelocatableObject : public ::testing::TestWithParam<ObjectCase>
{
};

TEST_P(RelocatableObject, KindDefinitionsAndUndefinedSymbols)
{
    const ObjectCase& c = GetParam();
    const std::string object = binPath(c.file);
    const std::string kind = shell("file -b '" + object + "'");
    EXPECT_NE(kind.find(c.fileKind), std::string::npos) << kind;
    EXPECT_NE(kind.find("relocatable"), std::string::npos) << kind;
    const std::string header = shell("readelf -h '" + object + "'");
    EXPECT_NE(header.find("REL (Relocatable file)"), std::string::npos) << header;
    EXPECT_NE(header.find(c.elfMachine), std::string::npos) << header;

    for (const std::string& name : c.defines)
        EXPECT_TRUE(definesText(object, name)) << c.file << " does not define " << name;

    const std::regex runtime(kRuntime), left(c.leftToProgram);
    const auto undefined = undefinedSymbols(object);
    EXPECT_FALSE(undefined.empty());
    for (const std::string& sym : undefined)
        EXPECT_TRUE(std::regex_match(sym, runtime) || std::regex_match(sym, left))
            << c.file << " leaves an unexpected symbol to the program: " << sym;
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RelocatableObject,
    ::testing::Values(
        ObjectCase{"polarcut_object64", "polarcut-object64.o", "Advanced Micro Devices X86-64", "x86-64",
                   {"findTheCut", "FindB"},
                   // the solver's out-of-line operations
                   R"(^Graph<float, float, float>::.*$)"},
        ObjectCase{"brightness_object", "brightness-object.o", "Intel 80386", "Intel 80386",
                   {"pbBG"},
                   // the brightness gradient, the parabola fit, the thinning and OpenCV
                   R"(^(detBG\(.*\)|fitparab\(.*\)|nonmaxsup\(.*\)|cv::.*)$)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RelocatableObject, LinkedProgramSegmentsARing)
{
    const testutil::ProcResult r = testutil::runProcess({binPath("object64-ring")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(", 0 wrong"), std::string::npos) << r.out;
}

}  // namespace
