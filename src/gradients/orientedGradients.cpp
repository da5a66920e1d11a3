// orientedGradients: the smoothed gradient of one orientation and the run of one worker thread
// per orientation; see orientedGradients.h.
#include "gradients/orientedGradients.h"

#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "gradients/halfDiscGradient.h"
#include "gradients/parabolaFit.h"

namespace gradients {

GradientEvents::~GradientEvents() = default;
void GradientEvents::stageBegun(Stage) {}
void GradientEvents::orientationDone(int) {}
void GradientEvents::orientationJoined(int) {}
void GradientEvents::discImbalance(double, double) {}
void GradientEvents::coarseBins(int, double) {}

WorkerError::WorkerError(int o)
    : polarcut::Error("outside thread Fn: thead " + std::to_string(o) + " did not assign the pointer right")
{
}

void tellStage(const GradientRun& run, Stage stage)
{
    if (run.events != nullptr)
        run.events->stageBegun(stage);
}

namespace {

// Parabola fit across the line (sigma, sigma/4, theta), negative lobes dropped.
// The map is smoothed in place (it belongs to the caller alone) and handed back.
cv::Mat smoothGradient(cv::Mat& raw, double sigma, double theta)
{
    parabolaFitInPlace(raw, sigma, sigma / 4.0, theta);
    cv::max(raw, 0.0, raw);
    return raw;
}

// The sides of every disc are balanced; a disc that is not points at a fault in its geometry.
void checkBalance(double sigma, double theta, const GradientRun& run)
{
    const HalfDisc disc = halfDisc(sigma, theta);
    if (disc.count1 != disc.count2 && run.events != nullptr)
        run.events->discImbalance(sigma, theta);
}

}  // namespace

cv::Mat orientationGradient(const cv::Mat& tmap, int ntex, double sigma, double theta, const cv::Mat& tsim,
                            int useChi2, const GradientRun& run, cv::Mat* raw)
{
    if (raw != nullptr) {
        checkBalance(sigma, theta, run);
        return smoothGradient(*raw, sigma, theta);
    }
    const cv::Mat labels = floatLabels(tmap);
    checkLabels(labels, ntex);

    checkBalance(sigma, theta, run);
    if (labels.empty())
        return cv::Mat(labels.size(), CV_32FC1);

    cv::Mat map = halfDiscGradient(labels, ntex, sigma, theta, tsim, useChi2);
    return smoothGradient(map, sigma, theta);
}

namespace {

// One orientation worker: its arguments, its map, and a failure kept for the calling thread.
struct Worker
{
    const cv::Mat* tmap = nullptr;
    int ntex = 0;
    double sigma = 1.0;
    double theta = 0.0;
    const cv::Mat* tsim = nullptr;
    int useChi2 = 1;
    int o = 0;
    cv::Mat* raw = nullptr;
    const GradientRun* run = nullptr;
    cv::Mat map;
    std::exception_ptr error;
};

void* runWorker(void* p)
{
    Worker* w = static_cast<Worker*>(p);
    try {
        w->map = orientationGradient(*w->tmap, w->ntex, w->sigma, w->theta, *w->tsim, w->useChi2, *w->run, w->raw);
        if (w->run->events != nullptr)
            w->run->events->orientationDone(w->o);
    } catch (...) {
        w->error = std::current_exception();
    }
    return nullptr;
}

}  // namespace

std::vector<cv::Mat> orientedGradients(const cv::Mat& tmap, int ntex, double sigma, double* theta, int norient,
                                       const cv::Mat& tsim, int useChi2, const GradientRun& run,
                                       std::vector<cv::Mat> buffers)
{
    if (norient < 1)
        norient = 1;
    if (sigma < 1)
        sigma = 1;

    std::vector<cv::Mat> tg(norient);
    std::vector<pthread_t> handles(norient);
    std::vector<Worker> workers(norient);
    std::vector<char> started(norient, 0);
    for (int o = 0; o < norient; ++o)
        theta[o] = (static_cast<double>(o) / norient) * M_PI;

    // The unsmoothed gradients of all orientations are computed in one pass over the rows (the
    // labels are checked first, as every worker would before counting anything); the workers then
    // smooth one orientation each.
    std::vector<cv::Mat> raw;
    if (!tmap.empty()) {
        const cv::Mat labels = floatLabels(tmap);
        checkLabels(labels, ntex);
        raw = std::move(buffers);
        halfDiscGradientsInto(labels, ntex, sigma, theta, norient, tsim, useChi2, raw);
    }
    buffers.clear();

    // start one worker per orientation, all before any join
    for (int o = 0; o < norient; ++o) {
        Worker& w = workers[o];
        w.tmap = &tmap;
        w.ntex = ntex;
        w.sigma = sigma;
        w.theta = theta[o];
        w.tsim = &tsim;
        w.useChi2 = useChi2;
        w.o = o;
        w.raw = raw.empty() ? nullptr : &raw[o];
        w.run = &run;
        started[o] = run.startWorker(&handles[o], nullptr, runWorker, &w) == 0;
    }

    // join the workers that run, in order; one that never started has no result. An event that
    // throws on joining is reported only once every worker has been joined.
    std::exception_ptr eventError;
    for (int o = 0; o < norient; ++o) {
        if (!started[o])
            continue;
        pthread_join(handles[o], nullptr);
        if (run.events != nullptr && !workers[o].error && !eventError) {
            try {
                run.events->orientationJoined(o);
            } catch (...) {
                eventError = std::current_exception();
            }
        }
    }

    // collect the results; the first failure in orientation order is the one reported
    for (int o = 0; o < norient; ++o)
        if (workers[o].error)
            std::rethrow_exception(workers[o].error);
    if (eventError)
        std::rethrow_exception(eventError);
    for (int o = 0; o < norient; ++o) {
        if (!started[o] || workers[o].map.data == nullptr) {
            tg[o].create(tmap.rows, tmap.cols, CV_32FC1);
            if (started[o] && tmap.empty())
                continue;
            throw WorkerError(o);
        }
        // the worker's map is new and of the map's size: handed over as it is
        tg[o] = workers[o].map;
        workers[o].map.release();
    }
    return tg;
}

}  // namespace gradients
