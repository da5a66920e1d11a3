// learnRegionChoice: learns the weights by which refineRegion chooses among its candidate regions,
// and writes them as src/refine/regionChoiceWeights.h.
//
//   learnRegionChoice [--tau T] [--ridge L] [--steps N] [--folds K] [--out HEADER] TABLE[:WEIGHT] ...
//
// Every TABLE is what `bench_quality --method refined --candidates TABLE` writes for a folder of
// images with true masks: one line per row and candidate, with the candidate's IoU and evidence
// (the columns named by polarcut::regionFeatureName). WEIGHT (default 1) is the weight of every
// row of that table in the fit.
//
// The model: for one row, candidate i is chosen with probability p_i = softmax_i(w . f_i). The
// weights w minimise, over the rows, the cross-entropy of p against the target q_i =
// softmax_i(IoU_i / T) (the better candidates, softened by T), plus L |w|^2 / 2 on features scaled
// to unit spread over all candidates. The loss is convex in w; it is minimised by gradient
// descent with a fixed step from w = 0. The choice itself takes the candidate of the largest
// w . f (a constant added to every candidate changes nothing, so there is no offset).
//
// Printed: for every table, the mean IoU and F and the rows below IoU 0.5 of the choice, of each
// candidate alone and of the best candidate of every row; with --folds K, the same for the choice
// learnt on the other folds of every table's rows (row i is in fold i mod K), a guard against a
// fit that only remembers its rows.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "refine/refineRegion.h"

namespace {

using Features = std::vector<double>;

struct Row
{
    std::string id;
    std::vector<std::string> names;
    std::vector<Features> f;
    std::vector<double> iou, F;
    double weight = 1;
    int table = 0, index = 0;  // index: the row's place in its table
};

[[noreturn]] void die(const std::string& msg)
{
    std::fprintf(stderr, "learnRegionChoice: %s\n", msg.c_str());
    std::exit(1);
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, '\t'))
        out.push_back(item);
    return out;
}

void readTable(const std::string& path, double weight, int table, std::vector<Row>& rows)
{
    std::ifstream in(path);
    if (!in)
        die("cannot read " + path);
    std::string line;
    std::getline(in, line);
    const auto head = split(line);
    auto col = [&](const std::string& name) {
        const auto it = std::find(head.begin(), head.end(), name);
        if (it == head.end())
            die(path + " has no column '" + name + "'");
        return static_cast<size_t>(it - head.begin());
    };
    const size_t cId = col("id"), cName = col("candidate"), cIoU = col("IoU"), cF = col("F");
    std::vector<size_t> cFeat;
    for (int i = 0; i < polarcut::kRegionFeatures; ++i)
        cFeat.push_back(col(polarcut::regionFeatureName(i)));
    int index = 0;
    std::map<std::string, size_t> at;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        const auto v = split(line);
        if (v.size() < head.size())
            die("short line in " + path + ": " + line);
        if (!at.count(v[cId])) {
            at[v[cId]] = rows.size();
            Row r;
            r.id = v[cId];
            r.weight = weight;
            r.table = table;
            r.index = index++;
            rows.push_back(r);
        }
        Row& r = rows[at[v[cId]]];
        r.names.push_back(v[cName]);
        r.iou.push_back(std::stod(v[cIoU]));
        r.F.push_back(std::stod(v[cF]));
        Features f;
        for (const size_t c : cFeat)
            f.push_back(std::stod(v[c]));
        r.f.push_back(f);
    }
}

size_t choose(const Row& r, const Features& w)
{
    size_t best = 0;
    double bestScore = -INFINITY;
    for (size_t i = 0; i < r.f.size(); ++i) {
        double s = 0;
        for (size_t j = 0; j < w.size(); ++j)
            s += w[j] * r.f[i][j];
        if (s > bestScore) {
            bestScore = s;
            best = i;
        }
    }
    return best;
}

struct Settings
{
    double tau = 0.05, ridge = 0.01;
    int steps = 2000;
};

// Weights in the features' own units.
Features learn(const std::vector<const Row*>& rows, const Settings& set)
{
    const size_t d = polarcut::kRegionFeatures;
    // unit spread over all candidates
    Features mean(d, 0), spread(d, 0);
    double n = 0;
    for (const Row* r : rows)
        for (const auto& f : r->f) {
            for (size_t j = 0; j < d; ++j)
                mean[j] += f[j];
            ++n;
        }
    for (auto& m : mean)
        m /= std::max(n, 1.0);
    for (const Row* r : rows)
        for (const auto& f : r->f)
            for (size_t j = 0; j < d; ++j)
                spread[j] += (f[j] - mean[j]) * (f[j] - mean[j]);
    for (auto& s : spread)
        s = std::max(std::sqrt(s / std::max(n, 1.0)), 1e-9);

    double totalWeight = 0;
    for (const Row* r : rows)
        totalWeight += r->weight;
    Features w(d, 0), grad(d);
    constexpr double step = 0.5;
    for (int it = 0; it < set.steps; ++it) {
        for (size_t j = 0; j < d; ++j)
            grad[j] = set.ridge * w[j];
        for (const Row* r : rows) {
            const size_t k = r->f.size();
            std::vector<double> a(k), p(k), q(k);
            for (size_t i = 0; i < k; ++i) {
                a[i] = 0;
                for (size_t j = 0; j < d; ++j)
                    a[i] += w[j] * (r->f[i][j] - mean[j]) / spread[j];
            }
            const double aMax = *std::max_element(a.begin(), a.end());
            const double yMax = *std::max_element(r->iou.begin(), r->iou.end());
            double sp = 0, sq = 0;
            for (size_t i = 0; i < k; ++i) {
                p[i] = std::exp(a[i] - aMax);
                q[i] = std::exp((r->iou[i] - yMax) / set.tau);
                sp += p[i];
                sq += q[i];
            }
            for (size_t i = 0; i < k; ++i) {
                const double g = r->weight * (p[i] / sp - q[i] / sq) / totalWeight;
                for (size_t j = 0; j < d; ++j)
                    grad[j] += g * (r->f[i][j] - mean[j]) / spread[j];
            }
        }
        for (size_t j = 0; j < d; ++j)
            w[j] -= step * grad[j];
    }
    for (size_t j = 0; j < d; ++j)
        w[j] /= spread[j];
    return w;
}

struct Figures
{
    double iou = 0, F = 0;
    int below = 0, n = 0;
    void add(double i, double f)
    {
        iou += i;
        F += f;
        below += i < 0.5;
        ++n;
    }
    void print(const char* label) const
    {
        std::printf("  %-24s mean IoU %.4f  mean F %.4f  below 0.5: %d of %d\n", label, n ? iou / n : 0, n ? F / n : 0,
                    below, n);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    Settings set;
    int folds = 0;
    std::string out;
    std::vector<std::pair<std::string, double>> tables;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--tau")
            set.tau = std::stod(value());
        else if (a == "--ridge")
            set.ridge = std::stod(value());
        else if (a == "--steps")
            set.steps = std::stoi(value());
        else if (a == "--folds")
            folds = std::stoi(value());
        else if (a == "--out")
            out = value();
        else if (!a.empty() && a[0] == '-')
            die("usage: learnRegionChoice [--tau T] [--ridge L] [--steps N] [--folds K] [--out HEADER] TABLE[:WEIGHT] ...");
        else {
            const size_t colon = a.rfind(':');
            if (colon != std::string::npos && colon > 0)
                tables.push_back({a.substr(0, colon), std::stod(a.substr(colon + 1))});
            else
                tables.push_back({a, 1.0});
        }
    }
    if (tables.empty() || set.tau <= 0 || set.ridge < 0 || set.steps < 1)
        die("no table, or a setting out of range");

    std::vector<Row> rows;
    for (size_t t = 0; t < tables.size(); ++t)
        readTable(tables[t].first, tables[t].second, static_cast<int>(t), rows);
    std::vector<const Row*> all;
    for (const auto& r : rows)
        all.push_back(&r);
    const Features w = learn(all, set);

    std::printf("weights:");
    for (int j = 0; j < polarcut::kRegionFeatures; ++j)
        std::printf(" %s %.4g", polarcut::regionFeatureName(j), w[j]);
    std::printf("\n");

    // the choice learnt on the other folds, for every row
    std::vector<size_t> heldOut(rows.size(), 0);
    for (int k = 0; k < folds; ++k) {
        std::vector<const Row*> train;
        for (const auto& r : rows)
            if (r.index % folds != k)
                train.push_back(&r);
        const Features wk = learn(train, set);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].index % folds == k)
                heldOut[i] = choose(rows[i], wk);
    }

    for (size_t t = 0; t < tables.size(); ++t) {
        std::printf("%s (weight %g)\n", tables[t].first.c_str(), tables[t].second);
        Figures chosen, held, oracle;
        std::map<std::string, Figures> alone;
        std::vector<std::string> order;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (r.table != static_cast<int>(t))
                continue;
            const size_t c = choose(r, w);
            chosen.add(r.iou[c], r.F[c]);
            if (folds > 0)
                held.add(r.iou[heldOut[i]], r.F[heldOut[i]]);
            const size_t b = static_cast<size_t>(std::max_element(r.iou.begin(), r.iou.end()) - r.iou.begin());
            oracle.add(r.iou[b], r.F[b]);
            for (size_t k = 0; k < r.names.size(); ++k) {
                if (!alone.count(r.names[k]))
                    order.push_back(r.names[k]);
                alone[r.names[k]].add(r.iou[k], r.F[k]);
            }
        }
        chosen.print("chosen");
        if (folds > 0)
            held.print("chosen, held out");
        for (const auto& name : order)
            alone[name].print(name.c_str());
        oracle.print("best of each row");
    }

    if (!out.empty()) {
        std::ofstream h(out);
        h << "// Weights of the evidence by which refineRegion chooses among its candidate regions (see\n"
             "// RegionFeature in refineRegion.h). Written by tools/learnRegionChoice; do not edit by hand.\n"
             "//\n// learnt with --tau "
          << set.tau << " --ridge " << set.ridge << " --steps " << set.steps << " from:";
        for (const auto& [path, weight] : tables) {
            const size_t slash = path.rfind('/');
            h << "\n//   " << (slash == std::string::npos ? path : path.substr(slash + 1)) << " (weight " << weight << ")";
        }
        h << "\n#pragma once\n\n#include <array>\n\n#include \"refine/refineRegion.h\"\n\nnamespace polarcut {\n\n"
             "constexpr std::array<double, kRegionFeatures> kRegionChoiceWeights = {\n";
        for (int j = 0; j < polarcut::kRegionFeatures; ++j) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "    %.9g,  // %s\n", w[j], polarcut::regionFeatureName(j));
            h << buf;
        }
        h << "};\n\n}  // namespace polarcut\n";
        if (!h)
            die("cannot write " + out);
    }
    return 0;
}
