// Segments a disc through the installed library API, the texture data compiled in (nothing lies
// beside this program): exit status 0 when the region is one piece around the disc, and a refusal
// comes back as polarcut::Error.
#include <cstdio>

#include <opencv2/imgproc.hpp>
#include <polarcut/polarcut.h>

int main()
{
    cv::Mat img(48, 64, CV_8UC3, cv::Scalar(170, 160, 150));
    cv::circle(img, cv::Point(30, 24), 12, cv::Scalar(20, 40, 200), cv::FILLED);
    const polarcut::Region r = polarcut::segment(polarcut::boundary(polarcut::edges(img)), {30, 24});
    const bool ok = r.found && r.mask.at<unsigned char>(24, 30) == 255 && r.mask.at<unsigned char>(2, 2) == 0;
    try {
        polarcut::edges(cv::Mat());
        return 1;
    } catch (const polarcut::Error& e) {
        std::printf("outside api: refused \"%s\"\n", e.what());
    }
    std::printf("outside api: disc %s, area %lld\n", ok ? "segmented" : "missed", r.area);
    return ok ? 0 : 1;
}
