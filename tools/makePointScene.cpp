// makePointScene: draws the small scene the tests of inside and outside points share.
//
// 96 x 72: on a grey-green background with a little noise, a round orange body with a thin arm
// reaching right (an inside point on the arm is what a cut about the body misses) and, below
// right, a blue block whose right side fades into a band of nearly its own colour (a cut about
// the block leaks along the band; an outside point there pulls it back).
//
// usage: makePointScene <output.png>. Deterministic: a fixed seed.
#include <cstdio>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makePointScene <output.png>\n");
        return 2;
    }
    cv::Mat img(72, 96, CV_8UC3, cv::Scalar(110, 140, 120));
    // the body and its arm
    cv::circle(img, cv::Point(24, 24), 13, cv::Scalar(40, 120, 230), cv::FILLED, cv::LINE_8);
    cv::rectangle(img, cv::Rect(36, 22, 52, 4), cv::Scalar(40, 120, 230), cv::FILLED);
    // the block, and the band its colour runs into
    cv::rectangle(img, cv::Rect(30, 46, 24, 20), cv::Scalar(200, 90, 40), cv::FILLED);
    cv::rectangle(img, cv::Rect(54, 46, 42, 20), cv::Scalar(196, 94, 46), cv::FILLED);
    cv::Mat noise(img.size(), CV_16SC3);
    cv::RNG rng(7);
    rng.fill(noise, cv::RNG::NORMAL, 0, 3);
    cv::Mat out;
    img.convertTo(out, CV_16SC3);
    out += noise;
    out.convertTo(img, CV_8UC3);
    if (!cv::imwrite(argv[1], img)) {
        std::fprintf(stderr, "makePointScene: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
