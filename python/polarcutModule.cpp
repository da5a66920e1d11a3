// polarcutModule: the Python module `polarcut` over the library API (polarcut/polarcut.h).
//
// Arrays are numpy arrays in and out, images in OpenCV's Python layout: height x width x 3,
// channels B, G, R, of uint8, uint16 or float32/float64 in [0, 1] (brought onto 0..255 as
// image/pixelScale.h states). Points are (x, y) of whole numbers, x the column; a list of correction
// points is a sequence of them or an integer array of shape (n, 2). Every call releases the GIL
// while it computes (the inputs are copied into matrices of the library first); a progress
// callback, if given, is called with the GIL held. polarcut::Error becomes polarcut.Error, a
// subclass of ValueError; exhausted memory (std::bad_alloc, OpenCV's failed allocations) becomes
// MemoryError. The library's progress hook of every call checks for signals, so that Ctrl-C
// interrupts a long call at its next stage.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "image/imageInput.h"
#include "polarcut/polarcut.h"

namespace py = pybind11;

namespace {

// ---- numpy <-> cv::Mat ----------------------------------------------------------------------------

int depthOf(const py::dtype& dt, const std::string& what)
{
    // The kind letter and the item size pick the depth together: kind 'f' with 4 bytes gives
    // CV_32F, with 8 bytes CV_64F. A pair that no test below matches, such as int64 (kind 'i', 8
    // bytes), uint32 or float16, falls through to the throw at the end.
    const char kind = dt.kind();
    const auto size = dt.itemsize();
    // numpy stores a boolean as one byte of 0 or 1, so its memory can be read as CV_8U without
    // conversion; toMat scales the ones afterwards if asked to.
    if (kind == 'b')
        return CV_8U;
    if (kind == 'u' && size == 1)
        return CV_8U;
    if (kind == 'u' && size == 2)
        return CV_16U;
    if (kind == 'i' && size == 1)
        return CV_8S;
    if (kind == 'i' && size == 2)
        return CV_16S;
    if (kind == 'i' && size == 4)
        return CV_32S;
    if (kind == 'f' && size == 4)
        return CV_32F;
    if (kind == 'f' && size == 8)
        return CV_64F;
    // The cast to a plain handle makes py::str call Python's str() on the dtype, so the message
    // shows its usual name, such as int64.
    throw polarcut::Error(what + ": arrays of dtype " + py::str(static_cast<const py::handle&>(dt)).cast<std::string>() + " are not accepted");
}

// A copy of `obj` (a numpy array, or anything numpy turns into one) as a matrix: 2 dimensions
// give 1 channel, 3 give shape[2] channels. A boolean array becomes 0 / `trueValue` bytes.
cv::Mat toMat(const py::handle& obj, const std::string& what, int trueValue = 1)
{
    // ensure() answers a null array instead of throwing when numpy cannot convert the object. The
    // c_style flag asks for contiguous rows, copying if the array has strides (a slice or a
    // transpose); the matrix header below is built without a row step and relies on this.
    py::array a = py::array::ensure(obj, py::array::c_style);
    if (!a)
        throw polarcut::Error(what + " must be a numpy array");
    // This must come before the shape is read: shape(1) and shape(2) are taken below on the
    // strength of it.
    if (a.ndim() != 2 && a.ndim() != 3)
        throw polarcut::Error(what + " must have 2 or 3 dimensions, not " + std::to_string(a.ndim()));
    const int depth = depthOf(a.dtype(), what);
    const int rows = static_cast<int>(a.shape(0));
    const int cols = static_cast<int>(a.shape(1));
    const int channels = a.ndim() == 3 ? static_cast<int>(a.shape(2)) : 1;
    // The channel count is packed into the bits of OpenCV's type number, so it has to lie in
    // 1..CV_CN_MAX before CV_MAKETYPE is used. An array of shape (4, 5, 0) stops here with 0
    // channels.
    if (channels < 1 || channels > CV_CN_MAX)
        throw polarcut::Error(what + " has " + std::to_string(channels) + " channels");
    // An array with no rows or no columns becomes the empty matrix, which is also what optionalMat
    // gives for None: an empty cue therefore counts as a cue not given.
    if (rows == 0 || cols == 0)
        return cv::Mat();
    // This header only borrows numpy's memory. The const_cast is there because cv::Mat's
    // constructor takes a non-const pointer; the view is only read, by the clone on the next line.
    cv::Mat view(rows, cols, CV_MAKETYPE(depth, channels), const_cast<void*>(a.data()));
    // The clone owns its pixels. Callers release the GIL after this, when other Python threads may
    // change or free the array, so a matrix still pointing into it must not leave this function.
    cv::Mat m = view.clone();
    // Only boolean arrays are scaled: with trueValue 255 their bytes 0 and 1 become 0 and 255,
    // while a uint8 array keeps its values whatever trueValue is.
    if (a.dtype().kind() == 'b' && trueValue != 1)
        m *= trueValue;
    return m;
}

// The empty matrix stands for an argument left out, and boundaryOf tests for it with empty().
cv::Mat optionalMat(const py::object& obj, const std::string& what, int trueValue = 1)
{
    return obj.is_none() ? cv::Mat() : toMat(obj, what, trueValue);
}

// A copy of `m` as a numpy array of shape (rows, cols), or (rows, cols, channels) for more than
// one channel. The bytes are copied and not converted, so T must be the element type of m's depth:
// toArray<float> is for CV_32F matrices only. The GIL must be held, since a Python object is made.
template <typename T>
py::array_t<T> toArray(const cv::Mat& m)
{
    std::vector<py::ssize_t> shape{m.rows, m.cols};
    if (m.channels() > 1)
        shape.push_back(m.channels());
    py::array_t<T> a(shape);
    // elemSize() counts all channels of a pixel: 5 columns of CV_32FC2 take 5 * 8 = 40 bytes a
    // row.
    const size_t rowBytes = static_cast<size_t>(m.cols) * m.elemSize();
    auto* dst = reinterpret_cast<unsigned char*>(a.mutable_data());
    // The copy goes row by row because a matrix may have padding between its rows, as a view into
    // a larger one does, while the new array has none.
    for (int y = 0; y < m.rows; ++y)
        std::memcpy(dst + y * rowBytes, m.ptr(y), rowBytes);
    return a;
}

// A copy of an image of any depth as a numpy array of the matching dtype.
py::array imageArray(const cv::Mat& m)
{
    // Each case pairs a depth with the C++ type of the same size and sign, which toArray needs for
    // its byte copy. A new depth needs its own case here, else it ends in the error below.
    switch (m.depth()) {
    case CV_8U: return toArray<unsigned char>(m);
    case CV_8S: return toArray<signed char>(m);
    case CV_16U: return toArray<uint16_t>(m);
    case CV_16S: return toArray<int16_t>(m);
    case CV_32S: return toArray<int32_t>(m);
    case CV_32F: return toArray<float>(m);
    case CV_64F: return toArray<double>(m);
    default: throw polarcut::Error("the image has a depth numpy cannot hold");
    }
}

// The contour as an array of one (x, y) row per point. An empty contour gives shape (0, 2) and not
// (0,), so column indexing such as c[:, 0] still works on it.
py::array_t<int> contourArray(const std::vector<cv::Point>& c)
{
    py::array_t<int> a(std::vector<py::ssize_t>{static_cast<py::ssize_t>(c.size()), 2});
    // This accessor checks no bounds; the loop keeps to the c.size() rows and 2 columns the array
    // was made with.
    auto r = a.mutable_unchecked<2>();
    for (size_t i = 0; i < c.size(); ++i) {
        r(i, 0) = c[i].x;
        r(i, 1) = c[i].y;
    }
    return a;
}

// A co-ordinate of a point: a Python int (not a bool) or a numpy integer that fits in an int; no
// float, whole or not, is taken, so that nothing is truncated without the caller seeing it.
bool wholeNumber(const py::handle& v, int& out)
{
    // Python's bool is a subclass of int and would pass PyLong_Check below, so True has to be
    // turned away first.
    if (PyBool_Check(v.ptr()))
        return false;
    // numpy's integer scalars are not Python ints; they share the abstract base numpy.integer,
    // which covers every width and sign. Elements taken from an integer array arrive as such
    // scalars.
    const bool integer = PyLong_Check(v.ptr()) ||
                         py::isinstance(v, py::module_::import("numpy").attr("integer"));
    if (!integer)
        return false;
    int overflow = 0;
    // PyNumber_Index returns a new reference, hence the steal, and gives a Python int for both
    // accepted kinds. A null result means that a Python exception is already set, which is passed
    // on as it is.
    const py::int_ i = py::reinterpret_steal<py::int_>(PyNumber_Index(v.ptr()));
    if (!i)
        throw py::error_already_set();
    // For a number beyond long long this sets `overflow` without raising an exception. The range
    // of int is then tested separately: 2**70 fails by `overflow`, 2**40 fits in a long long but
    // fails the comparison. Both give false, and `out` stays untouched.
    const long long value = PyLong_AsLongLongAndOverflow(i.ptr(), &overflow);
    if (overflow != 0 || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value);
    return true;
}

// The point `p`, (x, y) of whole numbers: a tuple, list or array of two; polarcut::Error naming
// `p` for anything else.
cv::Point toPoint(const py::handle& p, const std::string& what = "point")
{
    int x = 0, y = 0;
    // Strings and bytes are Python sequences too, so they are excluded by name; a set is not a
    // sequence and fails the last test.
    bool ok = !py::isinstance<py::str>(p) && !py::isinstance<py::bytes>(p) && py::isinstance<py::sequence>(p);
    if (ok) {
        const auto xy = py::reinterpret_borrow<py::sequence>(p);
        // The length is tested before the items are read. (3, 4) passes; (3, 4, 5) fails by its
        // length and (3, 4.0) by its second item.
        ok = py::len(xy) == 2 && wholeNumber(xy[0], x) && wholeNumber(xy[1], y);
    }
    // Every refusal ends in this one message, which quotes the value by Python's repr() so that
    // the caller recognises what was passed.
    if (!ok)
        throw polarcut::Error(what + " " + py::repr(p).cast<std::string>() +
                              " is not a pair (x, y) of whole numbers (Python or numpy integers)");
    return cv::Point(x, y);
}

// The correction points given as keyword `what` ("inside", "outside"): None (none), any sequence
// of points (x, y) as toPoint takes them, or an integer numpy array of shape (n, 2) (a row per
// point; an empty array of any dtype is no point). TypeError for what is neither (a number, a
// string, a set, an array of floats); ValueError for an array of another shape; polarcut::Error,
// naming the point by its place in the list, for an element that is not a point.
std::vector<cv::Point> toPoints(const py::object& obj, const std::string& what)
{
    std::vector<cv::Point> points;
    if (obj.is_none())
        return points;
    // The place named in a message counts from 1 and follows from the points already taken: with
    // two in the list, a bad third one is reported as "inside point 3".
    const auto pointAt = [&](const py::handle& p) {
        points.push_back(toPoint(p, what + " point " + std::to_string(points.size() + 1)));
    };
    // A numpy array would also pass as a sequence further down; it is handled first so that a
    // wrong shape or dtype is reported once for the whole array and not as a bad first point.
    if (py::isinstance<py::array>(obj)) {
        const auto a = py::reinterpret_borrow<py::array>(obj);
        // This stands before the dtype test because np.array([]) is a float64 array of shape (0,).
        // Shape (0, 2) passes as well, but (0, 3) goes on to the shape error.
        if (a.size() == 0 && (a.ndim() == 1 || (a.ndim() == 2 && a.shape(1) == 2)))
            return points;
        if (a.ndim() != 2 || a.shape(1) != 2) {
            std::string shape;
            for (py::ssize_t i = 0; i < a.ndim(); ++i)
                shape += (i ? ", " : "") + std::to_string(a.shape(i));
            // The shape is written as Python writes a tuple, so one dimension gets a trailing
            // comma: "(3,)".
            throw py::value_error(what + " must be an array of shape (n, 2), one (x, y) a row, not of shape (" +
                                  shape + (a.ndim() == 1 ? ",)" : ")"));
        }
        const char kind = a.dtype().kind();
        if (kind != 'i' && kind != 'u')
            throw py::type_error(what + " must be an array of integers, not of dtype " +
                                 py::str(static_cast<const py::handle&>(a.dtype())).cast<std::string>());
        for (py::ssize_t i = 0; i < a.shape(0); ++i) {
            // Indexing with a Python int gives the row as an array of two numpy integers, which
            // toPoint takes like any pair. A uint64 value too large for an int is therefore still
            // refused, with the point's number.
            const py::object row = a[py::int_(i)];
            pointAt(row);
        }
        return points;
    }
    // Wrong container types raise TypeError here, while a wrong element inside a proper sequence
    // raises polarcut::Error from toPoint.
    if (py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj) || !py::isinstance<py::sequence>(obj))
        throw py::type_error(what + " must be a sequence of points (x, y) or an (n, 2) integer array, not " +
                             py::str(obj.get_type().attr("__name__")).cast<std::string>());
    for (const py::handle& p : py::reinterpret_borrow<py::sequence>(obj))
        pointAt(p);
    return points;
}

// The points as a new Python list of (x, y) tuples; changing it does not change the region it came
// from.
py::list pointList(const std::vector<cv::Point>& points)
{
    py::list l;
    for (const cv::Point& p : points)
        l.append(py::make_tuple(p.x, p.y));
    return l;
}

// The library's progress hook of a call (run on the calling thread, between stages): with the
// GIL taken, it lets Python run the handlers of the signals that arrived meanwhile, so that
// Ctrl-C's KeyboardInterrupt (or any exception a handler raises) ends the call at the next stage
// instead of when it returns; then it calls the Python function `fn`, if given.
polarcut::Progress progressOf(const py::object& fn)
{
    // The hook may be copied while the GIL is released. Copying a shared_ptr touches only its own
    // count, whereas copying a py::object would change Python's reference count, which needs the
    // GIL.
    auto shared = fn.is_none() ? nullptr : std::make_shared<py::object>(fn);
    // The signal check stands outside the test for `shared`, so a call without a progress function
    // can be interrupted as well. An exception from a handler or from the function itself leaves
    // as error_already_set and unwinds through the library to the caller.
    return [shared](const std::string& stage, double fraction) {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
        if (shared)
            (*shared)(stage, fraction);
    };
}

// ---- the values the module hands out --------------------------------------------------------------

// polarcut::Boundary, with the edge maps it came from (for segment_image's regions).
struct PyBoundary
{
    // Its matrices are shared by count when a PyBoundary is copied, so passing one by value costs
    // no pixels.
    polarcut::Boundary b;
    polarcut::WorkingPixels workingPixels;  ///< the path its edges took, which segment keeps by default
};

// The budgets `resolution` ("auto", "full", or None for `fallback`) gives an image of `size`.
polarcut::WorkingPixels budgetOf(const py::object& resolution, cv::Size size, polarcut::WorkingPixels fallback)
{
    // None and a name are different requests: None keeps what the caller of this function chose,
    // while "auto" is worked out anew from the size.
    if (resolution.is_none())
        return fallback;
    return polarcut::workingPixelsFor(size, polarcut::resolutionNamed(resolution.cast<std::string>()));
}

// The same with the command's default, "auto", for None.
polarcut::WorkingPixels budgetOf(const py::object& resolution, cv::Size size)
{
    // The fallback is computed for this very size, so None and "auto" give the same budgets here.
    return budgetOf(resolution, size, polarcut::workingPixelsFor(size, polarcut::Resolution::Auto));
}

// Keeps the library's result by value for as long as the Python object lives. The array properties
// copy out of it on every read, so code that needs the mask repeatedly should keep the array.
struct PyRegion
{
    polarcut::Region r;
};

// Serves both as the Python function edges() and as the first step of boundaryOf for an image.
// Everything that touches a Python object (arrays, names, texture folder, callback) is read before
// the GIL is released.
polarcut::EdgeMaps computeEdges(const py::object& img, const std::string& detector, const py::object& texture,
                                const py::object& progress, const py::object& resolution)
{
    const cv::Mat bgr = toMat(img, "image");
    polarcut::EdgeOptions opt;
    opt.detector = polarcut::detectorNamed(detector);
    // Only the budget for the edges is used here; the one for the cut travels in PyBoundary to
    // segmentAt.
    opt.workingPixels = budgetOf(resolution, bgr.size()).edges;
    opt.progress = progressOf(progress);
    if (!texture.is_none())
        opt.texture = polarcut::TextureData::fromFolder(texture.cast<std::string>());
    // Declared after `opt`, so it is destroyed first: the GIL is held again when `opt` drops its
    // reference to the progress function. Moving it above `opt` would break that order.
    py::gil_scoped_release release;
    return polarcut::edges(bgr, opt);
}

// Copies every cue given into a matrix and leaves the others empty. The names passed along are
// those of the Python keywords, so that messages point to the argument at fault.
polarcut::Cues cuesOf(const py::object& flow, const py::object& disparity, const py::object& table,
                      const py::object& mask, const py::object& nextFrame, const py::object& right,
                      const py::object& progress)
{
    polarcut::Cues cues;
    cues.flow = optionalMat(flow, "flow");
    cues.disparity = optionalMat(disparity, "disparity");
    cues.table = optionalMat(table, "table");
    // The mask counts as set above 127 in a uint8 array, so a boolean one has its ones raised to
    // 255; left at 1 they would read as unset.
    cues.mask = optionalMat(mask, "mask", 255);
    cues.nextFrame = optionalMat(nextFrame, "next_frame");
    cues.right = optionalMat(right, "right");
    cues.progress = progressOf(progress);
    return cues;
}

// Boundary of an image, an EdgeMaps or (passed through) a Boundary.
PyBoundary boundaryOf(const py::object& source, const std::string& detector, const polarcut::Cues& cues,
                      const py::object& texture, const py::object& progress, const py::object& resolution)
{
    // A finished Boundary needs no edges, so detector, texture and progress have no effect on this
    // path. Cues are refused instead of being ignored.
    if (py::isinstance<PyBoundary>(source)) {
        if (!cues.flow.empty() || !cues.disparity.empty() || !cues.table.empty() || !cues.mask.empty() ||
            !cues.nextFrame.empty() || !cues.right.empty())
            throw polarcut::Error("the cues weight the boundary of an image or of edge maps, not a finished boundary");
        // The change of budget is made on a copy: the Boundary the Python caller holds keeps its
        // own resolution for later calls. With None, b.workingPixels is its own fallback and stays
        // as it was.
        PyBoundary b = source.cast<PyBoundary>();
        b.workingPixels = budgetOf(resolution, b.b.map.size(), b.workingPixels);
        return b;
    }
    // EdgeMaps skip the detection, and with it the detector and texture arguments; anything else
    // is taken as an image and checked by toMat.
    polarcut::EdgeMaps e = py::isinstance<polarcut::EdgeMaps>(source)
                               ? source.cast<polarcut::EdgeMaps>()
                               : computeEdges(source, detector, texture, progress, resolution);
    // This reads the Python object `resolution` and so has to come before the GIL is released.
    const polarcut::WorkingPixels budget = budgetOf(resolution, e.strength.size());
    py::gil_scoped_release release;
    return PyBoundary{polarcut::boundary(e, cues), budget};
}

// The correction points of one region: the points it must contain and the points it must not.
struct Corrections
{
    // Both lists are empty by default, which is how segment_image cuts its regions.
    std::vector<cv::Point> inside, outside;
};

polarcut::Region segmentAt(const PyBoundary& b, cv::Point p, const std::string& method, polarcut::PolarScale* scale,
                           const py::object& progress, const Corrections& points = Corrections())
{
    // Cuts one region from a finished boundary. `scale` may be null, for None in Python; a
    // PolarScale given is handed on by pointer and belongs to the Python caller, so it must
    // outlive the call. `release` again comes after `opt`, for the reason given in computeEdges.
    polarcut::SegmentOptions opt;
    opt.inside = points.inside;
    opt.outside = points.outside;
    opt.method = polarcut::methodNamed(method);
    opt.workingPixels = b.workingPixels.cut;
    opt.scale = scale;
    opt.progress = progressOf(progress);
    py::gil_scoped_release release;
    // (a contour that encloses no pixel is no region: the library reports it not found)
    return polarcut::segment(b.b, p, opt);
}

// ---- errors ---------------------------------------------------------------------------------------

constexpr const char* kOutOfMemory = "out of memory";

// Memory ran out, as the command tells it: an allocation OpenCV could not make (StsNoMem), or a
// worker thread whose stack could not be had (pthread_create's EAGAIN, as OpenCV's pool reports it).
bool outOfMemory(const std::exception& e)
{
    // Two tests are needed: the failed allocation carries an error code, but the failed thread
    // start is recognised only by the text of its message, whatever the exception's type.
    const auto* cvError = dynamic_cast<const cv::Exception*>(&e);
    if (cvError != nullptr && cvError->code == cv::Error::StsNoMem)
        return true;
    return std::strstr(e.what(), "pthread_create has failed: Resource temporarily unavailable") != nullptr;
}

}  // namespace

PYBIND11_MODULE(polarcut, m)
{
    m.doc() = "Segments, from one colour image and a fixation point, the region that contains the point.";

    // the names of the choices, from the library's one table of each
    const auto names = [](const std::vector<std::string>& v) { return py::tuple(py::cast(v)); };
    // Tuples, so that Python code cannot alter the lists of names in place.
    m.attr("DETECTORS") = names(polarcut::detectorNames());
    m.attr("METHODS") = names(polarcut::methodNames());
    m.attr("RESOLUTIONS") = names(polarcut::resolutionNames());

    // Static because the translator below must be a lambda without captures (pybind11 takes it as
    // a function pointer) and still has to reach this object for as long as the module is in use.
    static py::exception<polarcut::Error> error(m, "Error", PyExc_ValueError);
    // Catch clauses are tried from the top, so std::exception has to stay last, or it would take
    // the more specific types. A plain `throw` hands an exception that is not about memory on to
    // the translators registered earlier, pybind11's own among them.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p)
                std::rethrow_exception(p);
        } catch (const polarcut::Error& e) {
            error(e.what());
        } catch (const std::bad_alloc&) {
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        } catch (const cv::Exception& e) {
            if (!outOfMemory(e))
                throw;
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        } catch (const std::exception& e) {
            if (!outOfMemory(e))
                throw;
            PyErr_SetString(PyExc_MemoryError, kOutOfMemory);
        }
    });

    // The properties have no setter and give copies, so Python code cannot change the maps that a
    // later boundary() call will read.
    py::class_<polarcut::EdgeMaps>(m, "EdgeMaps", "The image's edge map and edge orientation map.")
        .def_property_readonly("strength", [](const polarcut::EdgeMaps& e) { return toArray<float>(e.strength); },
                               "float32 HxW in [0, 1]: probability of a boundary")
        .def_property_readonly("orientation",
                               [](const polarcut::EdgeMaps& e) { return toArray<float>(e.orientation); },
                               "float32 HxW, radians in [0, pi): direction of the edge line")
        .def_property_readonly("edges", [](const polarcut::EdgeMaps& e) { return polarcut::detectorName(e.detector); });

    py::class_<PyBoundary>(m, "Boundary", "A boundary map with the orientation map it was made with.")
        .def_property_readonly("map", [](const PyBoundary& b) { return toArray<float>(b.b.map); },
                               "float32 HxW in [0, 1]")
        .def_property_readonly("orientation", [](const PyBoundary& b) { return toArray<float>(b.b.orientation); })
        .def_property_readonly(
            "flow",
            [](const PyBoundary& b) -> py::object {
                // Both branches are wrapped in py::object because the conditional operator needs
                // one common type for None and the array.
                return b.b.flow.empty() ? py::object(py::none()) : py::object(toArray<float>(b.b.flow));
            },
            "float32 HxWx2 (u, v): the flow computed from next_frame, else None")
        .def_property_readonly(
            "disparity",
            [](const PyBoundary& b) -> py::object {
                return b.b.disparity.empty() ? py::object(py::none()) : py::object(toArray<float>(b.b.disparity));
            },
            "float32 HxW: the disparity computed from right, else None");

    py::class_<PyRegion>(m, "Region", "A segmented region; unpacks as (mask, contour).")
        .def_property_readonly("mask", [](const PyRegion& r) { return toArray<unsigned char>(r.r.mask); },
                               "uint8 HxW, 255 inside the region")
        .def_property_readonly("contour", [](const PyRegion& r) { return contourArray(r.r.contour); },
                               "int32 Nx2 (x, y) outer contour; empty when the region is not one piece")
        .def_property_readonly(
            "filled_mask",
            [](const PyRegion& r) -> py::object {
                // The filling is done anew at each read and not stored. Two cases end in None: a
                // region not found, which gives the empty matrix without a call, and a filling
                // that comes back empty.
                const cv::Mat filled = r.r.found ? polarcut::filledRegion(r.r.contour, r.r.mask.size()) : cv::Mat();
                return filled.empty() ? py::object(py::none()) : py::object(toArray<unsigned char>(filled));
            },
            "uint8 HxW: the region the command saves (the outer contour filled, 255 inside), or None when "
            "there is no contour or it encloses nothing")
        .def_property_readonly("found", [](const PyRegion& r) { return r.r.found; })
        .def_property_readonly("inside", [](const PyRegion& r) { return pointList(r.r.inside); },
                               "the inside points (x, y) the region was cut with, a list of tuples")
        .def_property_readonly("outside", [](const PyRegion& r) { return pointList(r.r.outside); },
                               "the outside points (x, y) the region was cut with, a list of tuples")
        .def_property_readonly("area", [](const PyRegion& r) { return r.r.area; },
                               "pixels of the region the command saves (filled_mask), 0 when not found")
        .def_property_readonly("contour_area", [](const PyRegion& r) { return r.r.contourArea; },
                               "area inside the contour polygon, square pixels")
        .def_property_readonly("seconds", [](const PyRegion& r) {
            py::dict d;
            d["polar_conversion"] = r.r.timings.polarConversion;
            d["cut"] = r.r.timings.cut;
            d["refinement"] = r.r.timings.refinement;
            return d;
        })
        .def("__iter__", [](const PyRegion& r) {
            // Makes `mask, contour = region` work: the iterator holds the temporary tuple alive
            // and yields exactly these two arrays.
            return py::iter(py::make_tuple(toArray<unsigned char>(r.r.mask), contourArray(r.r.contour)));
        });

    py::class_<polarcut::PolarScale>(m, "PolarScale",
                                     "Running normalisation of the polar plots across segment calls, as the "
                                     "interactive programs keep it.")
        .def(py::init<>())
        .def_property_readonly("maximum", &polarcut::PolarScale::maximum);

    // The py::arg entries are matched to computeEdges's parameters by position, not by name: the
    // Python keyword `edges` is its `detector`. A parameter moved there must be moved here too.
    m.def("edges", &computeEdges, py::arg("img"), py::arg("edges") = "cgtg", py::arg("texture") = py::none(),
          py::arg("progress") = py::none(), py::arg("resolution") = "auto",
          "Edge maps of a BGR image (uint8, uint16 or float in [0, 1]) with the detector 'cgtg', 'bg' or "
          "'sobel'. `texture`: a folder with the texture data files (default: compiled in). `progress`: "
          "called as progress(stage, fraction). `resolution`: 'auto' (the default, also for None, as the headless "
          "command's --resolution: an image of more than 2000000 pixels has its edges found on a copy shrunk to "
          "900000 pixels, the maps brought back to its size: much faster, not the same maps) or 'full' (the "
          "detector sees the image itself). Ctrl-C (KeyboardInterrupt) ends a call at its next stage.");

    m.def(
        "boundary",
        [](const py::object& source, const std::string& edges, const py::object& flow, const py::object& disparity,
           const py::object& table, const py::object& mask, const py::object& nextFrame, const py::object& right,
           const py::object& texture, const py::object& progress, const py::object& resolution) {
            // `progress` goes in twice: through the cues it reports the stages of the boundary,
            // and as an argument of its own those of the edge detection.
            return boundaryOf(source, edges, cuesOf(flow, disparity, table, mask, nextFrame, right, progress), texture,
                              progress, resolution);
        },
        py::arg("img_or_edges"), py::arg("edges") = "cgtg", py::arg("flow") = py::none(),
        py::arg("disparity") = py::none(), py::arg("table") = py::none(), py::arg("mask") = py::none(),
        py::arg("next_frame") = py::none(), py::arg("right") = py::none(), py::arg("texture") = py::none(), py::arg("progress") = py::none(),
        py::arg("resolution") = "auto",
        "Boundary map of an image (edges computed with `edges`) or of EdgeMaps, weighted by the optional cues: "
        "flow HxWx2 (u, v), disparity HxW, table a BGR picture of the table surface, mask HxW (uint8 above "
        "127 or bool or float in [0, 1]; replaces the other cues), next_frame the following frame (the flow is "
        "computed from the image to it; excludes flow), right the right view of a rectified stereo pair whose "
        "left view is the image (the disparity is computed; excludes disparity). `resolution`: 'auto' (the "
        "default) or 'full', as for edges(); the Boundary keeps it, and segment() on it cuts on the path "
        "it chose (with 'auto', an image of more than 25000000 pixels is cut on a copy shrunk to that size, the "
        "region brought back; smaller ones at their own size).");

    m.def(
        "segment",
        [](const py::object& source, const py::object& point, const std::string& edges, const py::object& flow,
           const py::object& disparity, const py::object& table, const py::object& mask,
           const py::object& nextFrame, const py::object& right, const std::string& method,
           polarcut::PolarScale* scale, const py::object& texture, const py::object& progress,
           const py::object& resolution, const py::object& inside, const py::object& outside) {
            // The points are converted before anything is computed, so a malformed one is reported
            // at once and not after the edge detection.
            const cv::Point p = toPoint(point);
            const Corrections points{toPoints(inside, "inside"), toPoints(outside, "outside")};
            // `resolution` defaults to None here and not to "auto" as in boundary(): only None
            // lets a Boundary keep the budgets it was made with.
            const PyBoundary b = boundaryOf(source, edges, cuesOf(flow, disparity, table, mask, nextFrame, right, progress),
                                            texture, progress, resolution);
            return PyRegion{segmentAt(b, p, method, scale, progress, points)};
        },
        py::arg("img_or_boundary"), py::arg("point"), py::arg("edges") = "cgtg", py::arg("flow") = py::none(),
        py::arg("disparity") = py::none(), py::arg("table") = py::none(), py::arg("mask") = py::none(),
        py::arg("next_frame") = py::none(), py::arg("right") = py::none(), py::arg("method") = "refined",
        py::arg("scale") = nullptr, py::arg("texture") = py::none(), py::arg("progress") = py::none(),
        py::arg("resolution") = py::none(), py::arg("inside") = py::none(), py::arg("outside") = py::none(),
        "Region around point (x, y) of an image (its boundary computed first, with `edges` and the cues) or of "
        "a Boundary returned by boundary(); `point` a pair of whole numbers (Python or numpy integers). `method`: "
        "'refined' (the default, as the headless command's: the polar cut's region refined with colour and "
        "texture models and the boundary map) or 'polar' (the polar cut's region). `resolution`: 'auto' or "
        "'full', as for boundary(); None (the default): a Boundary's own, else 'auto'. `inside`, `outside`: "
        "correction points (a sequence of (x, y), or an integer array of shape (n, 2)); the region is one "
        "4-connected piece that holds the point, every inside point with its 3x3 neighbourhood, and no "
        "outside point (a point outside the image, an outside point on the fixation or touching an inside "
        "point, a point given as both raise polarcut.Error). Each call re-cuts: on a Boundary, adding a point "
        "costs no edge detection. Returns a Region (mask, contour, found, area, seconds, inside, outside); a "
        "region that encloses no pixel is not found, as the command counts it.");

    m.def(
        "segment_image",
        [](const py::object& img, const py::iterable& points, const std::string& edges, const py::object& flow,
           const py::object& disparity, const py::object& table, const py::object& mask,
           const py::object& nextFrame, const py::object& right, const std::string& method,
           polarcut::PolarScale* scale, const py::object& texture, const py::object& progress,
           const py::object& resolution) {
            // Any iterable will do, a generator included, since it is run through once and its
            // points are kept. All of them are converted before the boundary is computed, so a bad
            // last point costs no computing.
            std::vector<cv::Point> pts;
            for (const py::handle& p : points)
                pts.push_back(toPoint(p, "point " + std::to_string(pts.size() + 1)));
            // Three points cost one boundary and three cuts, against three boundaries with
            // separate segment() calls on the image.
            const PyBoundary b = boundaryOf(img, edges, cuesOf(flow, disparity, table, mask, nextFrame, right, progress),
                                            texture, progress, resolution);
            std::vector<PyRegion> regions;
            // The regions come in the order of the points, and a point given twice is cut twice.
            // The same `scale` is used for each cut. An exception at one point ends the whole
            // call, without the regions already made.
            for (const cv::Point& p : pts)
                regions.push_back(PyRegion{segmentAt(b, p, method, scale, progress)});
            return regions;
        },
        py::arg("img"), py::arg("points"), py::arg("edges") = "cgtg", py::arg("flow") = py::none(),
        py::arg("disparity") = py::none(), py::arg("table") = py::none(), py::arg("mask") = py::none(),
        py::arg("next_frame") = py::none(), py::arg("right") = py::none(), py::arg("method") = "refined",
        py::arg("scale") = nullptr, py::arg("texture") = py::none(), py::arg("progress") = py::none(),
        py::arg("resolution") = py::none(),
        "The regions around several points (x, y) of one image, its boundary computed once (`method` and "
        "`resolution` as for segment()).");

    // This acts on the allocator of the whole process, not just on this module's calls, so it is
    // left to the caller and not done at import.
    m.def("keep_freed_memory_for_reuse", &polarcut::keepFreedMemoryForReuse,
          "Lets this process's malloc (glibc) keep freed blocks of up to 32 MB for reuse: for a process that "
          "segments and ends, where maps mapped afresh each time cost page faults.");
    m.attr("DEFAULT_MAX_PIXELS") = polarcut::kDefaultMaxPixels;
    m.def(
        "read_image",
        [](const std::string& path, long long maxPixels, const std::string& what) {
            polarcut::LoadedImage loaded;
            {
                // The inner block ends the release before the result is turned into an array,
                // which needs the GIL; `loaded` is declared outside it to outlive it.
                py::gil_scoped_release release;
                loaded = polarcut::loadImage(what, path, maxPixels, polarcut::ChannelPolicy::toColour);
            }
            // The depth depends on the file, so the dtype is chosen at run time by imageArray; the
            // readers below convert with toArray<float> directly.
            return imageArray(loaded.pixels);
        },
        py::arg("path"), py::arg("max_pixels") = polarcut::kDefaultMaxPixels, py::arg("what") = "image",
        "An image file as the headless command reads it: upright by its EXIF orientation (JPEG, PNG), a JPEG "
        "decoded strictly (one cut short or damaged is refused), an image of more than max_pixels pixels "
        "refused (before decoding where the header states the size), grey, grey+alpha and 4-channel images "
        "made B, G, R (alpha dropped). Returns HxWx3 at the decoded depth (uint8, uint16 or float in [0, 1]), "
        "ready for edges(), boundary() and segment(). `what` names the file in the messages ('image', "
        "'next frame', ...). Raises polarcut.Error with the command's message for a file it refuses.");
    m.def(
        "read_flo",
        [](const std::string& path, int width, int height) {
            cv::Mat flow;
            {
                // The path is already a C++ string here, so the file can be read without the GIL
                // while other Python threads run.
                py::gil_scoped_release release;
                flow = polarcut::readFlo(path, width, height);
            }
            return toArray<float>(flow);
        },
        py::arg("path"), py::arg("width") = 0, py::arg("height") = 0,
        "A Middlebury .flo file as float32 HxWx2; with width and height it must have that size.");
    m.def(
        "read_flow_text",
        [](const std::string& path, int width, int height) {
            // Unlike read_flo, this has no defaults for width and height: lines of "u v" alone do
            // not tell where a row ends.
            cv::Mat flow;
            {
                py::gil_scoped_release release;
                flow = polarcut::readFlowText(path, width, height);
            }
            return toArray<float>(flow);
        },
        py::arg("path"), py::arg("width"), py::arg("height"),
        "A text flow file (one line 'u v' per pixel) as float32 HxWx2.");
    m.def(
        "read_disparity_text",
        [](const std::string& path, int width, int height) {
            cv::Mat disparity;
            {
                py::gil_scoped_release release;
                disparity = polarcut::readDisparityText(path, width, height);
            }
            // A matrix of one channel gives a two-dimensional array, without a third axis of
            // length 1, and can be passed straight to the `disparity` argument.
            return toArray<float>(disparity);
        },
        py::arg("path"), py::arg("width"), py::arg("height"),
        "A text disparity file (one number per line and pixel) as float32 HxW.");
}
