// The HTTP/1.1 reading of `polarcut serve` without sockets (serve/httpWire.h): a request's head
// and its chunked body give the same outcome however their bytes are cut into arrivals, at the
// limits of their lengths too (rows found by fuzz/fuzz_http.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve/httpWire.h"

namespace {

using polarcutserve::BodyReader;
using polarcutserve::Framing;
using polarcutserve::HeadScan;
using polarcutserve::kMaxHeadBytes;
using polarcutserve::Refusal;

// takeHead on `bytes` arriving in two parts cut at `cut`: the last scan, and the head found.
HeadScan headInTwo(const std::string& bytes, size_t cut, std::string& head)
{
    std::string in = bytes.substr(0, cut);
    HeadScan scan = polarcutserve::takeHead(in, head);
    if (scan != HeadScan::incomplete)
        return scan;
    in += bytes.substr(cut);
    return polarcutserve::takeHead(in, head);
}

// A GET head of exactly `length` bytes (its blank line excluded), its blank line, then "rest".
std::string headOf(size_t length)
{
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Pad: ";
    head.append(length - head.size(), 'x');
    return head + "\r\n\r\nrest";
}

// A head of kMaxHeadBytes is taken and one a byte longer refused, wherever the arrival is cut:
// at first the cuts inside the head's blank line answered 431 (16385 to 16387 bytes held, no
// blank line yet), while the same bytes at once were taken.
TEST(HttpWire, AHeadAtTheLimitIsTakenHoweverItArrives)
{
    const std::string atLimit = headOf(kMaxHeadBytes), over = headOf(kMaxHeadBytes + 1);
    for (size_t cut = kMaxHeadBytes - 2; cut <= kMaxHeadBytes + 8; ++cut) {
        SCOPED_TRACE(cut);
        std::string head;
        ASSERT_EQ(headInTwo(atLimit, cut, head), HeadScan::found);
        EXPECT_EQ(head.size(), kMaxHeadBytes);
        EXPECT_EQ(head, atLimit.substr(0, kMaxHeadBytes));
        EXPECT_EQ(headInTwo(over, cut, head), HeadScan::tooLarge);
    }
    // and what follows a head stays for the body
    std::string in = atLimit, head;
    ASSERT_EQ(polarcutserve::takeHead(in, head), HeadScan::found);
    EXPECT_EQ(in, "rest");
    // while the bytes held may still end a head, more are awaited
    std::string partial = atLimit.substr(0, kMaxHeadBytes + 3);
    EXPECT_EQ(polarcutserve::takeHead(partial, head), HeadScan::incomplete);
}

struct ChunkRow
{
    const char* what;
    std::string body;    ///< the chunked body on the wire
    int status;          ///< 0: taken whole, else the refusal's status
    std::string taken;   ///< the body taken when whole
};

// A chunked body read from `bytes` arriving in pieces of `piece` bytes (0: at once): the
// refusal's status (0 when whole, -1 when still waiting at the end) and the body taken.
int readChunked(const std::string& bytes, size_t piece, std::string& body)
{
    Framing framing;
    framing.chunked = true;
    BodyReader reader(framing, 1 << 20);
    std::string in;
    body.clear();
    for (size_t at = 0; at < bytes.size();) {
        const size_t n = piece == 0 ? bytes.size() : std::min(piece, bytes.size() - at);
        in.append(bytes, at, n);
        at += n;
        Refusal r{0, "", ""};
        const BodyReader::Result result = reader.take(in, body, r);
        if (result == BodyReader::Result::refused)
            return r.status;
        if (result == BodyReader::Result::whole)
            return 0;
    }
    return -1;
}

// Size and trailer lines of at most kMaxHeadBytes are taken, longer ones refused (400), whether
// they arrive at once or in pieces. At first a longer line was taken when it arrived at once and
// refused when it arrived in pieces.
TEST(HttpWire, ChunkLinesBeyondTheLimitAreRefusedHoweverTheyArrive)
{
    const std::string extension = ";" + std::string(kMaxHeadBytes - 2, 'x');  // "3" + it: kMaxHeadBytes
    const std::vector<ChunkRow> rows = {
        {"plain chunks", "5\r\nhello\r\n1;a=b\r\n!\r\n0\r\n\r\n", 0, "hello!"},
        {"a size line of the limit", "3" + extension + "\r\nabc\r\n0\r\n\r\n", 0, "abc"},
        {"a size line beyond it", "3" + extension + "x\r\nabc\r\n0\r\n\r\n", 400, ""},
        {"a trailer line of the limit", "3\r\nabc\r\n0\r\nT" + extension + "\r\n\r\n", 0, "abc"},
        {"a trailer line beyond it", "3\r\nabc\r\n0\r\nT" + extension + "x\r\n\r\n", 400, ""},
        {"a line beyond it with a stray LF", "3" + extension + "\nabc\r\n\r\n", 400, ""},
        {"a chunk without its CRLF", "3\r\nabcX\r\n0\r\n\r\n", 400, ""},
    };
    for (const ChunkRow& row : rows) {
        for (size_t piece : {size_t(0), size_t(1) << 14, kMaxHeadBytes + 1, size_t(4097), size_t(64), size_t(7)}) {
            SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
            std::string body;
            ASSERT_EQ(readChunked(row.body, piece, body), row.status);
            if (row.status == 0) {
                EXPECT_EQ(body, row.taken);
            }
        }
    }
}

}  // namespace
