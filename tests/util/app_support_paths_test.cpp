/*
 * Checks where the application keeps its data for different environment values, and how loosely
 * typed JSON values become numbers. The path tests set XDG_DATA_HOME and HOME by hand, after the
 * scoped directory object is in place.
 */
#include "app/util/app_support_paths.h"
#include "app/util/json_values.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kestrovan;
using nlohmann::ordered_json;

TEST(AppSupportPaths, FollowsXdgDataHomeWhenAbsolute) {
    testkit::ScopedSupportDir dir;
    EXPECT_EQ(appSupportDirectoryPath(), dir.filePath("data") + "/Kestrovan");
    EXPECT_EQ(appSupportSubdirectory("projects"), dir.filePath("data") + "/Kestrovan/projects");
    // A leading slash is absorbed, so the joined path has no doubled separator and stays below the
    // base.
    EXPECT_EQ(appSupportSubdirectory("/projects"), dir.filePath("data") + "/Kestrovan/projects");
}

TEST(AppSupportPaths, FallsBackToHomeWhenXdgIsRelativeOrRoot) {
    testkit::ScopedSupportDir dir;
    // A relative path, an empty value and the root itself are all passed over in favour of HOME.
    for (const char* value : {"relative/data", "", "/"}) {
        qputenv("XDG_DATA_HOME", value);
        EXPECT_EQ(appSupportDirectoryPath(), dir.filePath("home") + "/.local/share/Kestrovan") << value;
    }
}

TEST(AppSupportPaths, NeverAtTheFileSystemRoot) {
    testkit::ScopedSupportDir dir;
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", "/");
    EXPECT_FALSE(appSupportDirectoryPath().startsWith("/.local"));
}

TEST(JsonValues, IntTruncatesAndDoubleReadsNumbersOnly) {
    struct Case { ordered_json value; std::optional<int64_t> asInt; std::optional<double> asDouble; };
    // Truncation goes towards zero: -1.9 gives -1, where rounding down would give -2. Numeric text
    // and booleans are not converted.
    const Case cases[] = {
        {1.9, 1, 1.9}, {-1.9, -1, -1.9}, {7, 7, 7.0}, {"2", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt}, {true, std::nullopt, std::nullopt}, {ordered_json::array(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonInt(c.value), c.asInt) << c.value.dump();
        EXPECT_EQ(jsonDouble(c.value), c.asDouble) << c.value.dump();
    }
}
