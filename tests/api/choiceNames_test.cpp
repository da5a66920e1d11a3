// The names of the detectors, methods and resolutions: one table each, every name turns into its
// value and back, and messages list the choices from the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "polarcut/polarcut.h"

namespace {

using Names = std::vector<std::string>;

TEST(ChoiceNames, AreTheUserFacingNamesInTheOrderOfTheEnums)
{
    // Whole vectors are compared, so adding, removing, renaming or reordering an entry fails here
    // until the expected list is changed too.
    EXPECT_EQ(polarcut::detectorNames(), (Names{"cgtg", "bg", "sobel"}));
    EXPECT_EQ(polarcut::methodNames(), (Names{"polar", "refined"}));
    EXPECT_EQ(polarcut::resolutionNames(), (Names{"auto", "full"}));
    // These tie a name to a particular enumerator. The round trip below cannot do that: two names
    // swapped in both directions would still come back unchanged.
    EXPECT_EQ(polarcut::detectorNamed("bg"), polarcut::Detector::BG);
    EXPECT_EQ(polarcut::methodNamed("refined"), polarcut::Method::Refined);
    EXPECT_EQ(polarcut::resolutionNamed("full"), polarcut::Resolution::Full);
}

TEST(ChoiceNames, EveryNameTurnsIntoItsValueAndBack)
{
    // The loops start from the library's own lists, so a name added later is covered without an
    // edit. If two names shared one value, at least one of them would come back as the other and
    // fail.
    for (const std::string& n : polarcut::detectorNames())
        EXPECT_EQ(polarcut::detectorName(polarcut::detectorNamed(n)), n);
    for (const std::string& n : polarcut::methodNames())
        EXPECT_EQ(polarcut::methodName(polarcut::methodNamed(n)), n);
    for (const std::string& n : polarcut::resolutionNames())
        EXPECT_EQ(polarcut::resolutionName(polarcut::resolutionNamed(n)), n);
}

TEST(ChoiceNames, ValuesOutsideTheTablesHaveNoName)
{
    // The longest list above has three names, so 7 has no entry in any of the tables.
    EXPECT_THROW(polarcut::detectorName(static_cast<polarcut::Detector>(7)), polarcut::Error);
    EXPECT_THROW(polarcut::methodName(static_cast<polarcut::Method>(7)), polarcut::Error);
    EXPECT_THROW(polarcut::resolutionName(static_cast<polarcut::Resolution>(7)), polarcut::Error);
}

struct ListCase
{
    Names names;
    const char* text;
};

TEST(ChoiceNames, ChoiceListJoinsWithCommasAndAFinalOr)
{
    // A comma appears only from three names on, and none stands before the "or": a, b, c gives "a,
    // b or c".
    const ListCase cases[] = {
        {{}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a or b"}, {{"a", "b", "c"}, "a, b or c"}, {{"a", "b", "c", "d"}, "a, b, c or d"}};
    for (const ListCase& c : cases)
        EXPECT_EQ(polarcut::choiceList(c.names), c.text);
}

}  // namespace
