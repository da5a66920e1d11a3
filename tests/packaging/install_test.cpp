// Installs the build into a temporary prefix, then builds and runs a project outside the tree
// that finds the package, and runs the installed command, which needs its data beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "testUtil.h"

namespace {

using namespace testutil;

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool isFile(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the symbolic link `path` holds ("" when it is not one).
std::string linkTarget(const std::string& path)
{
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(Packaging, OutsideProjectFindsAndLinksTheInstalledLibrary)
{
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    int status = -1;
    std::string out = shell("cmake --install '" POLARCUT_BUILD_DIR "' --prefix '" + prefix + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;

    // the programs and their data in lib/polarcut, a link to each program in bin, no data in bin
    for (const char* program : {"polarcut", "segdemo-image", "segdemo-flow", "segdemo-table"}) {
        EXPECT_TRUE(isFile(prefix + "/lib/polarcut/" + program)) << program;
        EXPECT_EQ(linkTarget(prefix + "/bin/" + program), std::string("../lib/polarcut/") + program);
    }
    for (const char* data : {"textons.txt", "texture_filterbank_13.txt", "texture_filterbank_19.txt", "sample.png",
                             "sample.flo", "sample_table.png"}) {
        EXPECT_TRUE(isFile(prefix + "/lib/polarcut/" + data)) << data;
        EXPECT_FALSE(exists(prefix + "/bin/" + data)) << data << " in bin";
    }
    for (const char* f : {"lib/libpolarcut.a",
                          "include/polarcut/layer/segmentationLayer.h", "include/polarcut/core/graph.h",
                          "include/polarcut/polarcut.h", "include/polarcut/error.h",
                          "lib/cmake/polarcut/polarcutConfig.cmake"})
        EXPECT_TRUE(exists(prefix + "/" + f)) << f;
    // only the headers a caller needs: no internal one
    for (const char* f : {"include/polarcut/edgeDetection/savgol.h", "include/polarcut/polarCut/shortestCycleCut.h",
                          "include/polarcut/misc/misc.h", "include/polarcut/api"})
        EXPECT_FALSE(exists(prefix + "/" + f)) << f;

    // The flags of this build (a sanitizer build needs its runtime in the outside program too).
    const std::string build = dir.file("outside-build");
    out = shell("cmake -S '" + sourcePath("tests/packaging/outside") + "' -B '" + build +
                    "' -DCMAKE_PREFIX_PATH='" + prefix + "' -DCMAKE_BUILD_TYPE=Release"
                    " -DCMAKE_CXX_FLAGS='" POLARCUT_EXTRA_FLAGS "' -DCMAKE_EXE_LINKER_FLAGS='" POLARCUT_EXTRA_FLAGS
                    "' 2>&1 && cmake --build '" + build + "' 2>&1",
                &status);
    ASSERT_EQ(status, 0) << out;
    const ProcResult r = runProcess({build + "/outside"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("outside: ring segmented"), std::string::npos) << r.out;
    const ProcResult api = runProcess({build + "/outside_api"});
    EXPECT_EQ(api.status, 0) << api.out << api.err;
    EXPECT_NE(api.out.find("outside api: refused \"image is empty\""), std::string::npos) << api.out;
    EXPECT_NE(api.out.find("outside api: disc segmented"), std::string::npos) << api.out;

    // The Python module (built in the normal build only) lands where Debian's python3 looks
    // below the prefix, and imports from there.
    if (std::string(POLARCUT_EXTRA_FLAGS).empty()) {
        const std::string site = shell("/usr/bin/python3 -c 'import sys; print(\"python%d.%d\" % sys.version_info[:2], end=\"\")'");
        const std::string dist = prefix + "/lib/" + site + "/dist-packages";
        const ProcResult py = runProcess({"/usr/bin/python3", "-c",
                                          "import sys; sys.path.insert(0, '" + dist + "'); import polarcut; "
                                          "print(polarcut.__file__)"});
        EXPECT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out.rfind(dist, 0), 0u) << py.out;
    }

    // The installed command, run through its link, finds its texture data and the sample beside
    // its real file.
    const ProcResult cmd = runProcess({prefix + "/bin/polarcut", "--out", dir.file("out"), "--quiet"});
    EXPECT_EQ(cmd.status, 0) << cmd.err;
    EXPECT_TRUE(exists(dir.file("out/sample_result.json")));
}

}  // namespace
