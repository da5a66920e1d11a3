// makeSample: draws the bundled sample scene and its cue files.
//
// The scene is a cup-like object and a box standing on a wooden table in front of a wall, with
// texture and sensor noise, so that every detector has colour, brightness and texture edges to
// find. Beside it: the table surface alone (for the table-colour cue) and a Middlebury .flo flow
// field in which the cup moves right while the rest stays still (for the flow cue).
//
// usage: makeSample <output folder>
// writes sample.png, sample_table.png, sample.flo (320 x 240). Deterministic: fixed seeds.
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video.hpp>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTableTop = 130;  // first row of the table

// Wood: brown with horizontal grain.
void drawTable(cv::Mat& img, cv::RNG& rng)
{
    for (int y = kTableTop; y < kHeight; ++y) {
        const double grain = 12 * std::sin(y * 0.9) + 6 * std::sin(y * 0.23 + 1.0);
        for (int x = 0; x < kWidth; ++x) {
            const double n = rng.gaussian(4);
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(40 + grain + n),
                                                cv::saturate_cast<uchar>(85 + grain + n),
                                                cv::saturate_cast<uchar>(140 + grain + n));
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    cv::RNG rng(20261213);

    // wall: pale blue-grey with a soft vertical gradient
    cv::Mat img(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kTableTop; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double n = rng.gaussian(3);
            img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(190 - y * 0.2 + n),
                                                cv::saturate_cast<uchar>(180 - y * 0.2 + n),
                                                cv::saturate_cast<uchar>(170 - y * 0.2 + n));
        }
    drawTable(img, rng);

    cv::Mat table(kHeight, kWidth, CV_8UC3);
    cv::RNG tableRng(7);
    drawTable(table, tableRng);
    table = table.rowRange(kTableTop, kHeight).clone();

    // the cup: a red body with speckles, standing on the table
    cv::Mat cupMask(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
    cv::ellipse(cupMask, cv::Point(110, 150), cv::Size(38, 52), 0, 0, 360, 255, cv::FILLED);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (cupMask.at<uchar>(y, x)) {
                const double shade = 25 * std::cos((x - 110) / 38.0 * 1.2);
                const double n = rng.gaussian(5) + (rng.uniform(0, 20) == 0 ? 40 : 0);
                img.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(35 + n),
                                                    cv::saturate_cast<uchar>(40 + n),
                                                    cv::saturate_cast<uchar>(170 + shade + n));
            }

    // the box: green with a checked label
    cv::Rect box(200, 95, 80, 90);
    for (int y = box.y; y < box.y + box.height; ++y)
        for (int x = box.x; x < box.x + box.width; ++x) {
            const bool check = ((x / 6) + (y / 6)) % 2 == 0 && y > box.y + 25 && y < box.y + 60;
            const double n = rng.gaussian(4);
            img.at<cv::Vec3b>(y, x) = check ? cv::Vec3b(cv::saturate_cast<uchar>(220 + n),
                                                        cv::saturate_cast<uchar>(220 + n),
                                                        cv::saturate_cast<uchar>(220 + n))
                                            : cv::Vec3b(cv::saturate_cast<uchar>(60 + n),
                                                        cv::saturate_cast<uchar>(150 + n),
                                                        cv::saturate_cast<uchar>(50 + n));
        }
    cv::GaussianBlur(img, img, cv::Size(3, 3), 0.7);

    // flow: the cup moves 3 px right and 1 px down, everything else stands still
    cv::Mat flow(kHeight, kWidth, CV_32FC2, cv::Scalar(0, 0));
    flow.setTo(cv::Scalar(3.0f, 1.0f), cupMask);

    bool ok = cv::imwrite(dir + "/sample.png", img);
    ok = cv::imwrite(dir + "/sample_table.png", table) && ok;
    ok = cv::writeOpticalFlow(dir + "/sample.flo", flow) && ok;
    if (!ok) {
        std::fprintf(stderr, "makeSample: could not write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
