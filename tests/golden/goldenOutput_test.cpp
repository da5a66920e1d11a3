// Golden output of the programs: for a table of command lines, what segdemo-image, segdemo-flow,
// segdemo-table and the headless command polarcut print on standard output and standard error,
// their exit status and every file they write, compared with a recording kept in
// tests/golden/expected/<case>.txt. The segdemo programs are GUI programs: only their fatal paths
// that end the program before any window opens are run (wrong argument counts, unreadable and
// wrong-channel images, missing and short texture data files, bad .flo files, an orientation
// worker that cannot start). The command runs both its ordinary runs and its refusals.
//
// Each case runs in a fresh folder <TMP> holding
//   <TMP>/bin/   a copy of the program with the texture data files and the bundled sample beside it
//                (the data files left out or cut short as the case says), so that the program finds
//                them in its own folder;
//   <TMP>/work/  the inputs the test makes (small images, .flo files, fixation files), the
//                current folder of the run; the case's arguments name files relative to it.
// The program is invoked under its plain name (argv[0] = "segdemo-image", ...). A worker that
// cannot start is made by preloading (LD_PRELOAD) a library built with this test that sets the
// default thread stack size to 2^48 bytes before main.
//
// The recording of a case holds its status, its standard output and error, and one line per file
// or folder that the run created or changed in <TMP>/work (path, size, SHA-256 of its bytes); a
// JSON file is held as its whole text instead. Texts are written with every newline shown as \n
// (and the line broken after it), a backslash as \\, a tab as \t, other control bytes as \xHH, and
// one line break of the recording's own after the text; so a recording shows exactly where a
// message has no newline at its end.
//
// Normalisation: only these things that vary between runs are replaced before the comparison.
//   1. The case's folder: every occurrence of its path (a fresh /tmp/polarcut-test-XXXXXX) becomes
//      "<TMP>", in the outputs and in the JSON text.
//   2. polarcut's stage lines on standard error, "polarcut: <stage>: 0.12 s": the seconds become
//      "#.##" (only on lines that begin with "polarcut: " and end with ": <digits>.<2 digits> s").
//   3. polarcut's --verbose lines of the library's timings, "... took 0.001234 seconds": the
//      number after "took " becomes "#".
//   4. In a JSON file written by polarcut: the number of every "seconds" key, and every number
//      inside a "seconds": { ... } object, becomes "#" (the wall-clock seconds of the stages).
// Nothing else is normalised; PNG and every other file are compared by their bytes' SHA-256. (The
// version polarcut prints is the project's CMake version, not taken from git.) The recordings were
// checked to be the same when the programs run on one, two or all cores; the PNG bytes depend on
// the system's PNG encoder (OpenCV, libpng, zlib), so a change of those libraries calls for a new
// recording, checked to differ in PNG hashes only.
//
// Re-recording: run the test with POLARCUT_GOLDEN_RECORD=DIR in the environment (for example
// POLARCUT_GOLDEN_RECORD=$PWD/tests/golden/expected build/bin/test_golden); each case then writes
// its recording into DIR/<case>.txt instead of comparing, and is reported as skipped. Commit the
// recordings after checking that they are what the programs should do.
//
// In a build with AddressSanitizer the programs print the same (an error report would be a
// difference); the preloaded library there comes before the sanitizer's runtime, so the runs that
// preload it tell the runtime not to insist on coming first (verify_asan_link_order=0).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "testUtil.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// True in a build with AddressSanitizer (whose runtime must be told about the preloaded library).
constexpr bool kUnderAsan =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// ---- SHA-256 (FIPS 180-4) ------------------------------------------------------------------------

std::string sha256Hex(const std::string& bytes)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    // the message padded with 0x80, zeros and its length in bits (big-endian) to whole 64-byte blocks
    std::string m = bytes;
    const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56)
        m += '\0';
    for (int i = 7; i >= 0; --i)
        m += static_cast<char>((bits >> (8 * i)) & 0xff);

    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(m.data() + block + 4 * i);
            w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::string hex;
    char buf[9];
    for (uint32_t v : h) {
        std::snprintf(buf, sizeof buf, "%08x", v);
        hex += buf;
    }
    return hex;
}

TEST(GoldenSha256, KnownDigests)
{
    // FIPS 180-4's examples, and a message that needs a second padding block
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---- the inputs ----------------------------------------------------------------------------------

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr float kFloTag = 202021.25f;

// A 64 x 48 colour scene: a light square and an orange disc on a dark ground.
cv::Mat scene()
{
    cv::Mat img(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 60, 80));
    cv::rectangle(img, cv::Rect(8, 8, 24, 24), cv::Scalar(200, 180, 160), cv::FILLED);
    cv::circle(img, cv::Point(46, 30), 10, cv::Scalar(60, 180, 220), cv::FILLED, cv::LINE_8);
    return img;
}

// A .flo file: tag, width, height, then `pairs` (u, v) pairs (all of them when -1) of a flow
// that moves the square two pixels to the right, and `extra` bytes after them.
std::string floBytes(float tag, int32_t w, int32_t h, long pairs = -1, int extra = 0)
{
    std::string s(reinterpret_cast<const char*>(&tag), 4);
    s.append(reinterpret_cast<const char*>(&w), 4);
    s.append(reinterpret_cast<const char*>(&h), 4);
    const long all = static_cast<long>(w) * h;
    for (long i = 0; i < (pairs < 0 ? all : pairs); ++i) {
        const long x = i % w, y = i / w;
        const float uv[2] = {x >= 8 && x < 32 && y >= 8 && y < 32 ? 2.0f : 0.0f, 0.0f};
        s.append(reinterpret_cast<const char*>(uv), 8);
    }
    s.append(static_cast<size_t>(extra), '\0');
    return s;
}

// A valid flow of the scene's size whose u at pixel `at` is `value` (NaN, infinity).
std::string floWith(long at, float value)
{
    std::string s = floBytes(kFloTag, kWidth, kHeight);
    std::memcpy(&s[12 + 8 * at], &value, 4);
    return s;
}

void makeInputs(const std::string& dir)
{
    const auto path = [&](const char* name) { return dir + "/" + name; };
    const cv::Mat img = scene();
    cv::imwrite(path("scene.png"), img);
    cv::Mat grey, rgba, deep, moved;
    // the next frame: the square two pixels to the right
    img.copyTo(moved);
    cv::rectangle(moved, cv::Rect(8, 8, 2, 24), cv::Scalar(40, 60, 80), cv::FILLED);
    cv::rectangle(moved, cv::Rect(10, 8, 24, 24), cv::Scalar(200, 180, 160), cv::FILLED);
    cv::imwrite(path("next.png"), moved);
    cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
    cv::imwrite(path("grey.png"), grey);
    cv::cvtColor(img, rgba, cv::COLOR_BGR2BGRA);
    cv::imwrite(path("rgba.png"), rgba);
    img.convertTo(deep, CV_16UC3, 257.0);
    cv::imwrite(path("scene16.png"), deep);
    cv::imwrite(path("uniform.png"), cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(90, 90, 90)));
    cv::imwrite(path("table.png"), cv::Mat(24, 32, CV_8UC3, cv::Scalar(40, 60, 80)));
    cv::Mat mask(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::rectangle(mask, cv::Rect(8, 8, 24, 24), cv::Scalar(255), cv::FILLED);
    cv::imwrite(path("mask.png"), mask);
    cv::imwrite(path("mask_small.png"), mask(cv::Rect(0, 0, 32, 24)));
    // too small for any closed region around its centre
    cv::imwrite(path("tiny.png"), cv::Mat(5, 7, CV_8UC3, cv::Scalar(0, 0, 255)));
    testutil::writeFile(path("notimage.png"), "this is not an image\n");

    testutil::writeFile(path("flow.flo"), floBytes(kFloTag, kWidth, kHeight));
    testutil::writeFile(path("flow_as.txt"), floBytes(kFloTag, kWidth, kHeight));  // a .flo under another name
    testutil::writeFile(path("wrongtag.flo"), floBytes(1.0f, kWidth, kHeight));
    testutil::writeFile(path("short.flo"), floBytes(kFloTag, kWidth, kHeight, kWidth * kHeight - 1));
    testutil::writeFile(path("long.flo"), floBytes(kFloTag, kWidth, kHeight, -1, 1));
    testutil::writeFile(path("nan.flo"), floWith(kWidth * 10 + 5, std::numeric_limits<float>::quiet_NaN()));
    testutil::writeFile(path("inf.flo"), floWith(kWidth * 40 + 60, std::numeric_limits<float>::infinity()));
    testutil::writeFile(path("smaller.flo"), floBytes(kFloTag, 32, 24));
    testutil::writeFile(path("width0.flo"), floBytes(kFloTag, 0, kHeight, 0));
    testutil::writeFile(path("header.flo"), floBytes(kFloTag, kWidth, kHeight, 0).substr(0, 6));

    testutil::writeFile(path("fixes.txt"), "20 20\n46 30\n");
    testutil::writeFile(path("fixes_bad.txt"), "20 20\n46\n");
    testutil::writeFile(path("fixes_empty.txt"), "");
    testutil::writeFile(path("flow_short.txt"), "1 0\n1 0\n");
}

// ---- the program and its data files -------------------------------------------------------------

const char* const kBank13 = "texture_filterbank_13.txt";
const char* const kBank19 = "texture_filterbank_19.txt";
const char* const kTextons = "textons.txt";

enum class Data { installed, bank13Missing, bank19Missing, textonsMissing, allMissing, bank13Short, bank19Short, textonsShort };

const char* dataText(Data d)
{
    switch (d) {
    case Data::installed: return "the installed texture data";
    case Data::bank13Missing: return "texture_filterbank_13.txt missing";
    case Data::bank19Missing: return "texture_filterbank_19.txt missing";
    case Data::textonsMissing: return "textons.txt missing";
    case Data::allMissing: return "all three texture data files missing";
    case Data::bank13Short: return "texture_filterbank_13.txt cut to its first half of lines";
    case Data::bank19Short: return "texture_filterbank_19.txt cut to its first half of lines";
    case Data::textonsShort: return "textons.txt cut to its first half of lines";
    }
    return "";
}

// The first half of the lines of a data file.
std::string firstHalfOfLines(const std::string& text)
{
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    size_t at = 0;
    for (size_t i = 0; i < lines / 2; ++i)
        at = text.find('\n', at) + 1;
    return text.substr(0, at);
}

// Copies `program` into `dir` with the data files it may read beside it, as `data` says.
void installProgram(const std::string& dir, const std::string& program, Data data)
{
    fs::create_directories(dir);
    fs::copy_file(testutil::binPath(program), dir + "/" + program);
    for (const char* name : {"sample.png", "sample.flo", "sample_table.png"})
        fs::copy_file(testutil::binPath(name), dir + "/" + name);
    struct Rule
    {
        const char* file;
        bool missing;
        bool cut;
    };
    const Rule rules[] = {
        {kBank13, data == Data::bank13Missing || data == Data::allMissing, data == Data::bank13Short},
        {kBank19, data == Data::bank19Missing || data == Data::allMissing, data == Data::bank19Short},
        {kTextons, data == Data::textonsMissing || data == Data::allMissing, data == Data::textonsShort},
    };
    for (const Rule& r : rules) {
        if (r.missing)
            continue;
        const std::string text = testutil::readFile(testutil::binPath(r.file));
        testutil::writeFile(dir + "/" + r.file, r.cut ? firstHalfOfLines(text) : text);
    }
}

// ---- running a program ----------------------------------------------------------------------------

struct Outcome
{
    int status = -1;  // exit status, 128 + signal when killed, -1 on time-out
    std::string out, err;
};

// Runs `path` as `argv0` with `args` in `cwd`, standard input from /dev/null, `extraEnv` ("K=V")
// added to the environment (replacing a variable of the same name); outputs go to files in `logDir`.
Outcome runProgram(const std::string& path, const std::string& argv0, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& logDir, const std::vector<std::string>& extraEnv,
                   int timeoutSec)
{
    const std::string outFile = logDir + "/stdout", errFile = logDir + "/stderr";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& x : extraEnv)
            replaced = replaced || entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> argvC{const_cast<char*>(argv0.c_str())}, envC;
    for (const std::string& a : args)
        argvC.push_back(const_cast<char*>(a.c_str()));
    argvC.push_back(nullptr);
    for (const std::string& e : env)
        envC.push_back(const_cast<char*>(e.c_str()));
    envC.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(path.c_str(), argvC.data(), envC.data());
        _exit(127);
    }
    Outcome o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    for (;;) {
        int st = 0;
        const pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            o.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
            break;
        }
        if (r < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            break;
        }
        testutil::sleepMs(5);
    }
    o.out = testutil::readFile(outFile);
    o.err = testutil::readFile(errFile);
    return o;
}

// Every file and folder below `root`, by its path relative to `root`: a file's bytes, or "/" for a folder.
std::map<std::string, std::string> snapshot(const std::string& root)
{
    std::map<std::string, std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        entries[rel] = e.is_directory() ? std::string("/") : testutil::readFile(e.path().string());
    }
    return entries;
}

// ---- normalising and writing down ------------------------------------------------------------------

void replaceAll(std::string& s, const std::string& what, const std::string& with)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
        s.replace(at, what.size(), with);
}

// Applies `fn` to each line of `text` (the line without its '\n').
template <typename Fn>
std::string eachLine(const std::string& text, Fn fn)
{
    std::string result;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        result += fn(line);
        if (end == std::string::npos)
            break;
        result += '\n';
        start = end + 1;
    }
    return result;
}

// The length of the number [0-9]+ "." [0-9]+ at `at` of `s` (with exactly `decimals` digits after
// the point unless -1), or 0 when there is none.
size_t numberAt(const std::string& s, size_t at, int decimals = -1)
{
    size_t i = at;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    if (i == at || i >= s.size() || s[i] != '.')
        return 0;
    const size_t point = ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        ++i;
    if (i == point || (decimals >= 0 && i - point != static_cast<size_t>(decimals)))
        return 0;
    return i - at;
}

bool startsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Rules 2 and 3 of the header, for polarcut's standard error.
std::string normaliseCommandLines(const std::string& err)
{
    return eachLine(err, [](std::string line) {
        // rule 2: "polarcut: <stage>: 0.12 s"
        const size_t colon = line.rfind(": ");
        if (startsWith(line, "polarcut: ") && endsWith(line, " s") && colon != std::string::npos && colon >= 9 &&
            numberAt(line, colon + 2, 2) == line.size() - 2 - (colon + 2))
            line.replace(colon + 2, line.size() - 2 - (colon + 2), "#.##");
        // rule 3: "took 0.001234 seconds"
        for (size_t at = line.find("took "); at != std::string::npos; at = line.find("took ", at + 1)) {
            const size_t n = numberAt(line, at + 5);
            if (n > 0 && line.compare(at + 5 + n, 8, " seconds") == 0)
                line.replace(at + 5, n, "#");
        }
        return line;
    });
}

// Rule 4 of the header, for polarcut's JSON (one key a line, as the command writes it).
std::string normaliseJson(const std::string& text)
{
    // a line `"key": <number>` or `"key": <number>,`: the number replaced by '#'
    const auto hideNumber = [](std::string line, bool anyKey) {
        const size_t key = line.find_first_not_of(' ');
        const size_t colon = line.find("\": ");
        if (key == std::string::npos || line[key] != '"' || colon == std::string::npos)
            return line;
        if (!anyKey && line.compare(key, colon + 1 - key, "\"seconds\"") != 0)
            return line;
        const size_t value = colon + 3;
        const size_t end = endsWith(line, ",") ? line.size() - 1 : line.size();
        const std::string number = line.substr(value, end - value);
        if (number.empty() || number.find_first_not_of("0123456789.eE+-") != std::string::npos)
            return line;
        return line.replace(value, end - value, "#");
    };
    bool inSeconds = false;
    return eachLine(text, [&](const std::string& line) {
        const std::string trimmed = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
        if (inSeconds) {
            if (trimmed == "}" || trimmed == "},") {
                inSeconds = false;
                return line;
            }
            return hideNumber(line, true);
        }
        if (trimmed == "\"seconds\": {") {
            inSeconds = true;
            return line;
        }
        return hideNumber(line, false);
    });
}

TEST(GoldenNormalisation, ReplacesOnlyTheSeconds)
{
    EXPECT_EQ(normaliseCommandLines("polarcut: edge detection (cgtg): 0.10 s\npolarcut: full-resolution path\n"
                                    "polar conversion took 0.000123 seconds, polar segmentation took 1.5 seconds\n"
                                    "cgtg: 0.25 s is not a stage line\n"
                                    "polarcut: wrote 4 files into o/: 12.345 s\nit took 3 seconds\n"),
              "polarcut: edge detection (cgtg): #.## s\npolarcut: full-resolution path\n"
              "polar conversion took # seconds, polar segmentation took # seconds\n"
              "cgtg: 0.25 s is not a stage line\n"
              "polarcut: wrote 4 files into o/: 12.345 s\nit took 3 seconds\n");
    EXPECT_EQ(normaliseJson("{\n  \"a\": {\n    \"seconds\": 0.0338,\n    \"area\": 6458\n  },\n  \"seconds\": {\n"
                            "    \"checking\": 0.004,\n    \"cues\": 7.31e-07\n  },\n  \"width\": 320,\n  \"s\": \"seconds\"\n}"),
              "{\n  \"a\": {\n    \"seconds\": #,\n    \"area\": 6458\n  },\n  \"seconds\": {\n"
              "    \"checking\": #,\n    \"cues\": #\n  },\n  \"width\": 320,\n  \"s\": \"seconds\"\n}");
}

// A text with its newlines, backslashes and control bytes made visible (see the header).
std::string shown(const std::string& text)
{
    std::string s;
    char buf[8];
    for (unsigned char c : text) {
        if (c == '\n')
            s += "\\n\n";
        else if (c == '\\')
            s += "\\\\";
        else if (c == '\t')
            s += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\n";
}

// ---- the cases ---------------------------------------------------------------------------------------

struct GoldenCase
{
    const char* name;
    const char* program;
    std::vector<std::string> args;
    Data data = Data::installed;
    bool noThreadStacks = false;  // preload the library that keeps threads from starting
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

std::string commandLine(const GoldenCase& c)
{
    std::string s = c.program;
    for (const std::string& a : c.args)
        s += " '" + a + "'";
    return s;
}

std::string render(const GoldenCase& c, const Outcome& o, const std::map<std::string, std::string>& before,
                   const std::map<std::string, std::string>& after, const std::string& tmp)
{
    const bool command = std::strcmp(c.program, "polarcut") == 0;
    auto norm = [&](std::string s) {
        replaceAll(s, tmp, "<TMP>");
        return s;
    };
    std::ostringstream r;
    r << "# " << c.name << ": " << commandLine(c) << "\n";
    r << "# with " << dataText(c.data) << (c.noThreadStacks ? "; threads with default attributes cannot start" : "")
      << "\n";
    r << "status: " << o.status << "\n";
    r << "stdout:\n" << shown(norm(o.out));
    r << "stderr:\n" << shown(command ? normaliseCommandLines(norm(o.err)) : norm(o.err));
    r << "files:\n";
    for (const auto& [path, bytes] : after) {
        const auto was = before.find(path);
        if (was != before.end() && was->second == bytes)
            continue;
        if (bytes == "/") {
            r << path << "/ (folder)\n";
        } else if (command && path.size() > 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
            r << path << " (JSON, normalised):\n" << shown(normaliseJson(norm(bytes)));
        } else {
            r << path << " " << bytes.size() << " bytes, sha256 " << sha256Hex(bytes) << "\n";
        }
    }
    for (const auto& [path, bytes] : before)
        if (after.count(path) == 0)
            r << path << " removed\n";
    return r.str();
}

class GoldenOutput : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(GoldenOutput, MatchesTheRecording)
{
    const GoldenCase& c = GetParam();
    testutil::TempDir tmp;
    const std::string bin = tmp.file("bin"), work = tmp.file("work");
    installProgram(bin, c.program, c.data);
    fs::create_directories(work);
    makeInputs(work);

    std::vector<std::string> env;
    if (c.noThreadStacks) {
        env.push_back(std::string("LD_PRELOAD=") + GOLDEN_NO_THREAD_STACKS);
        if (kUnderAsan) {
            const char* asan = std::getenv("ASAN_OPTIONS");
            env.push_back(std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                          "verify_asan_link_order=0");
        }
    }
    const auto before = snapshot(work);
    const Outcome o = runProgram(bin + "/" + c.program, c.program, c.args, work, tmp.path(), env, 120);
    const std::string actual = render(c, o, before, snapshot(work), tmp.path());

    if (const char* recordDir = std::getenv("POLARCUT_GOLDEN_RECORD")) {
        testutil::writeFile(std::string(recordDir) + "/" + c.name + ".txt", actual);
        GTEST_SKIP() << "recorded into " << recordDir;
    }
    const std::string expectedFile = testutil::sourcePath(std::string("tests/golden/expected/") + c.name + ".txt");
    ASSERT_TRUE(fs::exists(expectedFile)) << "no recording " << expectedFile
                                          << " (see the header of goldenOutput_test.cpp to record one); this run:\n"
                                          << actual;
    EXPECT_EQ(testutil::readFile(expectedFile), actual);
}

using D = Data;

const GoldenCase kCases[] = {
    // ---- segdemo-image -----------------------------------------------------------------------
    {"image_usage_no_argument", "segdemo-image", {}},
    {"image_usage_two_arguments", "segdemo-image", {"scene.png", "scene.png"}},
    {"image_missing_file", "segdemo-image", {"nothere.png"}},
    {"image_not_an_image", "segdemo-image", {"notimage.png"}},
    {"image_grey", "segdemo-image", {"grey.png"}},
    {"image_four_channels", "segdemo-image", {"rgba.png"}},
    {"image_bank13_missing", "segdemo-image", {"scene.png"}, D::bank13Missing},
    {"image_bank19_missing", "segdemo-image", {"scene.png"}, D::bank19Missing},
    {"image_textons_missing", "segdemo-image", {"scene.png"}, D::textonsMissing},
    {"image_all_data_missing", "segdemo-image", {"scene.png"}, D::allMissing},
    {"image_bank13_short", "segdemo-image", {"scene.png"}, D::bank13Short},
    {"image_bank19_short", "segdemo-image", {"scene.png"}, D::bank19Short},
    {"image_textons_short", "segdemo-image", {"scene.png"}, D::textonsShort},
    {"image_worker_cannot_start", "segdemo-image", {"scene.png"}, D::installed, true},
    // ---- segdemo-flow --------------------------------------------------------------------------
    {"flow_usage_no_argument", "segdemo-flow", {}},
    {"flow_usage_one_argument", "segdemo-flow", {"scene.png"}},
    {"flow_usage_three_arguments", "segdemo-flow", {"scene.png", "flow.flo", "table.png"}},
    {"flow_missing_image", "segdemo-flow", {"nothere.png", "flow.flo"}},
    {"flow_grey_image", "segdemo-flow", {"grey.png", "flow.flo"}},
    {"flow_four_channel_image", "segdemo-flow", {"rgba.png", "flow.flo"}},
    {"flow_textons_missing", "segdemo-flow", {"scene.png", "flow.flo"}, D::textonsMissing},
    {"flow_bank13_short", "segdemo-flow", {"scene.png", "flow.flo"}, D::bank13Short},
    {"flow_flo_missing", "segdemo-flow", {"scene.png", "nothere.flo"}},
    {"flow_flo_missing_other_extension", "segdemo-flow", {"scene.png", "nothere.txt"}},
    {"flow_flo_short_header", "segdemo-flow", {"scene.png", "header.flo"}},
    {"flow_flo_illegal_width", "segdemo-flow", {"scene.png", "width0.flo"}},
    {"flow_flo_wrong_size", "segdemo-flow", {"scene.png", "smaller.flo"}},
    {"flow_flo_not_a_flo_file", "segdemo-flow", {"scene.png", "scene.png"}},
    // ---- segdemo-table: the .flo warnings, then a table image that ends the program ------------------
    {"table_usage_no_argument", "segdemo-table", {}},
    {"table_usage_two_arguments", "segdemo-table", {"scene.png", "flow.flo"}},
    {"table_usage_four_arguments", "segdemo-table", {"scene.png", "flow.flo", "table.png", "table.png"}},
    {"table_missing_image", "segdemo-table", {"nothere.png", "flow.flo", "table.png"}},
    {"table_grey_image", "segdemo-table", {"grey.png", "flow.flo", "table.png"}},
    {"table_textons_missing", "segdemo-table", {"scene.png", "flow.flo", "table.png"}, D::textonsMissing},
    {"table_flo_wrong_size", "segdemo-table", {"scene.png", "smaller.flo", "table.png"}},
    {"table_table_missing", "segdemo-table", {"scene.png", "flow.flo", "nothere.png"}},
    {"table_table_grey", "segdemo-table", {"scene.png", "flow.flo", "grey.png"}},
    {"table_table_four_channels", "segdemo-table", {"scene.png", "flow.flo", "rgba.png"}},
    {"table_table_16bit", "segdemo-table", {"scene.png", "flow.flo", "scene16.png"}},
    {"table_table_not_an_image", "segdemo-table", {"scene.png", "flow.flo", "notimage.png"}},
    {"table_flo_wrong_tag", "segdemo-table", {"scene.png", "wrongtag.flo", "grey.png"}},
    {"table_flo_short_data", "segdemo-table", {"scene.png", "short.flo", "grey.png"}},
    {"table_flo_too_long", "segdemo-table", {"scene.png", "long.flo", "grey.png"}},
    {"table_flo_nan", "segdemo-table", {"scene.png", "nan.flo", "grey.png"}},
    {"table_flo_infinity", "segdemo-table", {"scene.png", "inf.flo", "grey.png"}},
    {"table_flo_other_extension", "segdemo-table", {"scene.png", "flow_as.txt", "grey.png"}},
    // ---- polarcut: ordinary runs ------------------------------------------------------------------
    {"cmd_sample", "polarcut", {}},
    {"cmd_sample_three_fixations", "polarcut", {"--fix", "110,150", "--fix", "240,60", "--fix", "20,220", "--out", "o"}},
    {"cmd_scene_refined", "polarcut", {"scene.png", "--fix", "20,20", "--fix", "46,30", "--out", "o"}},
    {"cmd_scene_polar", "polarcut", {"scene.png", "--fix", "20,20", "--fix", "46,30", "--method", "polar", "--out", "o"}},
    {"cmd_scene_edges_bg", "polarcut", {"scene.png", "--fix", "20,20", "--edges", "bg", "--out", "o"}},
    {"cmd_scene_edges_sobel", "polarcut", {"scene.png", "--fix", "20,20", "--edges", "sobel", "--out", "o"}},
    {"cmd_scene_flow", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "flow.flo", "--out", "o"}},
    {"cmd_scene_next_frame", "polarcut", {"scene.png", "--fix", "20,20", "--next-frame", "next.png", "--save-cues", "--out", "o"}},
    {"cmd_scene_right_view", "polarcut", {"scene.png", "--fix", "20,20", "--right", "next.png", "--save-cues", "--out", "o"}},
    {"cmd_scene_mask", "polarcut", {"scene.png", "--fix", "20,20", "--mask", "mask.png", "--out", "o"}},
    {"cmd_scene_mask_and_flow", "polarcut", {"scene.png", "--fix", "20,20", "--mask", "mask.png", "--flow", "flow.flo"}},
    {"cmd_scene_table", "polarcut", {"scene.png", "--fix", "20,20", "--table", "table.png", "--out", "o"}},
    {"cmd_scene_fix_file", "polarcut", {"scene.png", "--fix-file", "fixes.txt", "--prefix", "run1", "--out", "o"}},
    {"cmd_scene_quiet", "polarcut", {"scene.png", "--fix", "20,20", "--quiet", "--out", "o"}},
    {"cmd_scene_verbose", "polarcut", {"scene.png", "--fix", "20,20", "--verbose", "--out", "o"}},
    {"cmd_scene_verbose_polar", "polarcut", {"scene.png", "--fix", "46,30", "--verbose", "--method", "polar"}},
    {"cmd_grey_image", "polarcut", {"grey.png", "--fix", "20,20", "--out", "o"}},
    {"cmd_four_channel_image", "polarcut", {"rgba.png", "--fix", "20,20", "--out", "o"}},
    {"cmd_16bit_image", "polarcut", {"scene16.png", "--fix", "20,20", "--out", "o"}},
    {"cmd_full_resolution", "polarcut", {"scene.png", "--fix", "46,30", "--resolution", "full", "--out", "o"}},
    {"cmd_uniform", "polarcut", {"uniform.png", "--fix", "32,24", "--out", "o"}},
    {"cmd_tiny_no_region", "polarcut", {"tiny.png", "--fix", "3,2", "--edges", "sobel", "--out", "o"}},
    {"cmd_tiny_two_fixations_no_region", "polarcut", {"tiny.png", "--fix", "3,2", "--fix", "0,0", "--out", "o"}},
    {"cmd_nested_new_out", "polarcut", {"scene.png", "--fix", "46,30", "--edges", "sobel", "--out", "a/b/c"}},
    {"cmd_help", "polarcut", {"--help"}},
    {"cmd_version", "polarcut", {"--version"}},
    {"cmd_worker_cannot_start", "polarcut", {"scene.png", "--fix", "20,20", "--out", "o"}, D::installed, true},
    {"cmd_worker_cannot_start_quiet", "polarcut", {"scene.png", "--fix", "20,20", "--quiet"}, D::installed, true},
    {"cmd_worker_cannot_start_bg", "polarcut", {"scene.png", "--fix", "20,20", "--edges", "bg"}, D::installed, true},
    // ---- polarcut: refusals -----------------------------------------------------------------------
    {"cmd_bad_option", "polarcut", {"scene.png", "--fix", "20,20", "--bogus"}},
    {"cmd_option_without_value", "polarcut", {"scene.png", "--fix"}},
    {"cmd_unknown_edges", "polarcut", {"scene.png", "--fix", "20,20", "--edges", "canny"}},
    {"cmd_unknown_method", "polarcut", {"scene.png", "--fix", "20,20", "--method", "grabcut"}},
    {"cmd_bad_fixation_text", "polarcut", {"scene.png", "--fix", "20;20"}},
    {"cmd_bad_fixation_three_numbers", "polarcut", {"scene.png", "--fix", "1,2,3"}},
    {"cmd_fixation_out_of_range", "polarcut", {"scene.png", "--fix", "99999999999,1"}},
    {"cmd_fixation_outside_image", "polarcut", {"scene.png", "--fix", "64,10"}},
    {"cmd_fixation_negative", "polarcut", {"scene.png", "--fix", "-1,0"}},
    {"cmd_no_fixation", "polarcut", {"scene.png"}},
    {"cmd_too_many_fixations", "polarcut", {"scene.png", "--fix", "1,1", "--fix", "2,2", "--max-fixations", "1"}},
    {"cmd_bad_max_fixations", "polarcut", {"scene.png", "--fix", "1,1", "--max-fixations", "0"}},
    {"cmd_fix_file_missing", "polarcut", {"scene.png", "--fix-file", "nothere.txt"}},
    {"cmd_fix_file_bad_line", "polarcut", {"scene.png", "--fix-file", "fixes_bad.txt"}},
    {"cmd_fix_file_empty", "polarcut", {"scene.png", "--fix-file", "fixes_empty.txt"}},
    {"cmd_image_too_large", "polarcut", {"scene.png", "--fix", "20,20", "--max-pixels", "3071"}},
    {"cmd_bad_max_pixels", "polarcut", {"scene.png", "--fix", "20,20", "--max-pixels", "many"}},
    {"cmd_missing_image", "polarcut", {"nothere.png", "--fix", "20,20"}},
    {"cmd_not_an_image", "polarcut", {"notimage.png", "--fix", "20,20"}},
    {"cmd_two_images", "polarcut", {"scene.png", "grey.png", "--fix", "20,20"}},
    {"cmd_quiet_and_verbose", "polarcut", {"scene.png", "--fix", "20,20", "--quiet", "--verbose"}},
    {"cmd_prefix_with_slash", "polarcut", {"scene.png", "--fix", "20,20", "--prefix", "a/b"}},
    {"cmd_prefix_dot_dot", "polarcut", {"scene.png", "--fix", "20,20", "--prefix", ".."}},
    {"cmd_empty_out", "polarcut", {"scene.png", "--fix", "20,20", "--out", ""}},
    {"cmd_out_is_a_file", "polarcut", {"scene.png", "--fix", "20,20", "--out", "notimage.png"}},
    {"cmd_bad_resolution", "polarcut", {"scene.png", "--fix", "20,20", "--resolution", "half"}},
    {"cmd_flo_missing", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "nothere.flo"}},
    {"cmd_flo_wrong_tag", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "wrongtag.flo"}},
    {"cmd_flo_short_data", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "short.flo"}},
    {"cmd_flo_too_long", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "long.flo"}},
    {"cmd_flo_short_header", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "header.flo"}},
    {"cmd_flo_wrong_size", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "smaller.flo"}},
    {"cmd_flo_illegal_width", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "width0.flo"}},
    {"cmd_flo_nan", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "nan.flo"}},
    {"cmd_flo_infinity", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "inf.flo"}},
    {"cmd_flo_other_extension", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "flow_as.txt", "--out", "o"}},
    {"cmd_disparity_text_short", "polarcut", {"scene.png", "--fix", "20,20", "--disparity", "flow_short.txt"}},
    {"cmd_flow_text_short", "polarcut", {"scene.png", "--fix", "20,20", "--flow-text", "flow_short.txt"}},
    {"cmd_flow_twice", "polarcut", {"scene.png", "--fix", "20,20", "--flow", "flow.flo", "--flow-text", "fixes.txt"}},
    {"cmd_save_cues_without_cue", "polarcut", {"scene.png", "--fix", "20,20", "--save-cues"}},
    {"cmd_mask_wrong_size", "polarcut", {"scene.png", "--fix", "20,20", "--mask", "mask_small.png"}},
    {"cmd_table_grey", "polarcut", {"scene.png", "--fix", "20,20", "--table", "grey.png"}},
    {"cmd_next_frame_wrong_size", "polarcut", {"scene.png", "--fix", "20,20", "--next-frame", "table.png"}},
    // ---- polarcut serve: its options only (a server that starts is no golden output) ---------------
    {"serve_help", "polarcut", {"serve", "--help"}},
    {"serve_bad_option", "polarcut", {"serve", "--bogus"}},
    {"serve_bad_port", "polarcut", {"serve", "--port", "99999"}},
    {"serve_unknown_edges", "polarcut", {"serve", "--edges", "canny"}},
};

INSTANTIATE_TEST_SUITE_P(Programs, GoldenOutput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
