// trimend._trimend: the library on NumPy arrays. Every decision is the C++
// library's; this file converts arrays, names the arguments in its
// messages and lets go of the GIL while the library works.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "trimend/trimend.h"

namespace py = pybind11;

namespace {

[[noreturn]] void badValue(const std::string& what) { throw py::value_error(what); }

// Writes a shape the way Python prints it: one dimension of length 5 gives "(5,)", with the
// trailing comma, and five rows of three give "(5, 3)".
std::string shapeOf(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s += (i ? ", " : "") + std::to_string(a.shape(i));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

/// An (n, 3) float64 array of finite values, copied into points.
std::vector<std::array<double, 3>> points(const py::handle& obj, const char* name, const char* what) {
    // Row-major float64 is demanded so that the loop below can read entry k of row i at d[3 * i +
    // k]. Input in another layout or dtype, such as a transposed or float32 array, is converted
    // into a new array.
    py::array_t<double, py::array::c_style | py::array::forcecast> a;
    try {
        a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(obj);
    } catch (const py::error_already_set&) {
        a = py::array_t<double, py::array::c_style | py::array::forcecast>();
    }
    // A failed ensure() yields a null handle and clears Python's own error, so the failure is
    // raised here as a ValueError that names the argument.
    if (!a) badValue(std::string(name) + " must be an (n, 3) array of " + what + " convertible to float64");
    // The number of dimensions is tested first because shape(1) exists only from two dimensions
    // on. Shape (0, 3) passes and gives no points, whereas an empty list has shape (0,) and is
    // refused.
    if (a.ndim() != 2 || a.shape(1) != 3)
        badValue(std::string(name) + " must be an (n, 3) array of " + what + ", got shape " + shapeOf(a));
    const std::size_t n = std::size_t(a.shape(0));
    std::vector<std::array<double, 3>> p(n);
    const double* d = a.data();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            const double c = d[3 * i + k];
            if (!std::isfinite(c))
                badValue(std::string(name) + ": row " + std::to_string(i) + " holds a value that is not finite");
            p[i][k] = c;
        }
    }
    return p;
}

/// An integer array, as int64 (refusing floating-point and other kinds).
py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> integers(const py::handle& obj, const char* name,
                                                                              const char* shape) {
    // No dtype is asked for in this first conversion, so the caller's own kind is still visible to
    // the test below. Going straight to int64 would turn 2.7 into 2 without a word.
    py::array a = py::array::ensure(obj);
    if (!a) badValue(std::string(name) + " must be " + shape + " array of integers");
    const char kind = a.dtype().kind();
    // an empty list comes as float64; it holds no index that could be misread
    if (kind != 'i' && kind != 'u' && !(a.size() == 0 && kind == 'f'))
        badValue(std::string(name) + " must be " + shape + " array of integers, got dtype " +
                 std::string(py::str(a.dtype())));
    // Narrower integers widen without loss. A uint64 value too large for int64 wraps to a negative
    // number, which triangles() then refuses.
    return py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(a);
}

/// An (m, 3) integer array of 0-based indices below nv.
std::vector<std::array<int, 3>> triangles(const py::handle& obj, const char* name, std::size_t nv) {
    auto a = integers(obj, name, "an (m, 3)");
    // An empty list arrives with shape (0,) and means no triangles. An array of shape (0, 3)
    // passes the next test and ends with the same empty result.
    if (a.size() == 0 && a.ndim() == 1) return {};
    if (a.ndim() != 2 || a.shape(1) != 3)
        badValue(std::string(name) + " must be an (m, 3) array of vertex indices, got shape " + shapeOf(a));
    const std::size_t m = std::size_t(a.shape(0));
    std::vector<std::array<int, 3>> t(m);
    const std::int64_t* d = a.data();
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            const std::int64_t c = d[3 * i + k];
            // The range is tested on the 64-bit value, before the narrowing to int: 4294967296
            // would otherwise become 0 and pass as a valid index. With no vertices at all, any
            // index fails and the range reads "0 .. -1".
            if (c < 0 || std::uint64_t(c) >= nv)
                badValue(std::string(name) + ": row " + std::to_string(i) + " has index " + std::to_string(c) +
                         ", outside 0 .. " + std::to_string(nv ? std::int64_t(nv) - 1 : -1) + " (0-based)");
            t[i][k] = int(c);
        }
    }
    return t;
}

// Vertices are converted first because their count is the bound for the face indices. The two
// names go into error messages only, which lets repair() tell its second mesh from its first. The
// mesh owns copies of all values, so the library can work on it without the GIL while Python code
// changes the source arrays.
trimend::Mesh meshOf(const py::handle& V, const py::handle& F, const char* vname = "V", const char* fname = "F") {
    trimend::Mesh m;
    m.vertices = points(V, vname, "vertex coordinates");
    m.triangles = triangles(F, fname, m.vertices.size());
    return m;
}

// Creates a NumPy array, so the caller must hold the GIL. The values are copied, and the result
// does not depend on v afterwards. An empty v still gives two dimensions, shape (0, 3).
py::array_t<double> vertexArray(const std::vector<std::array<double, 3>>& v) {
    py::array_t<double> a({py::ssize_t(v.size()), py::ssize_t(3)});
    double* d = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t k = 0; k < 3; ++k) d[3 * i + k] = v[i][k];
    return a;
}

// The column count N comes from the element type, so the same code serves triangles and the pairs
// found by tricross. Indices stay 0-based and widen to int64; an empty list has shape (0, N).
template <std::size_t N>
py::array_t<std::int64_t> indexArray(const std::vector<std::array<int, N>>& t) {
    py::array_t<std::int64_t> a({py::ssize_t(t.size()), py::ssize_t(N)});
    std::int64_t* d = a.mutable_data();
    for (std::size_t i = 0; i < t.size(); ++i)
        for (std::size_t k = 0; k < N; ++k) d[N * i + k] = t[i][k];
    return a;
}

/// Callbacks that run Python code take the GIL back for the call.
trimend::Reporting reportingOf(bool quiet, const py::object& onMessage, const py::object& onProgress) {
    // A callback given as None leaves that member of the Reporting as constructed. The lambdas
    // hold references to the Python callables, so a Reporting has to be created, copied and
    // destroyed with the GIL held.
    trimend::Reporting r;
    r.quiet = quiet;
    if (!onMessage.is_none()) {
        r.onMessage = [onMessage](trimend::MessageKind kind, const std::string& text) {
            py::gil_scoped_acquire gil;
            // Any kind other than Warning and Info reaches Python as "step".
            const char* k = kind == trimend::MessageKind::Warning ? "warning"
                            : kind == trimend::MessageKind::Info  ? "info"
                                                                  : "step";
            onMessage(k, text);
        };
    }
    if (!onProgress.is_none()) {
        r.onProgress = [onProgress](const std::string& text) {
            py::gil_scoped_acquire gil;
            onProgress(text);
        };
    }
    return r;
}

/// The keyword options of repair() onto the library's options.
trimend::RepairOptions optionsOf(const py::dict& kw) {
    // Starts from the library's defaults and overwrites only the options named in kw, so an
    // omitted keyword keeps the default of RepairOptions.
    trimend::RepairOptions o;
    struct Field {
        const char* name;
        enum { kBool, kInt, kReal } type;
        void* at;
    };
    // Ties each Python keyword to the address of a member of o. The type tag must match the
    // member's real type, because the void pointer is cast back on the strength of the tag alone.
    // A new option needs one row here.
    const Field fields[] = {
        {"epsilon_angle", Field::kReal, &o.epsilonAngle},
        {"shells_to_keep", Field::kInt, &o.shellsToKeep},
        {"join_overlapping", Field::kBool, &o.joinOverlapping},
        {"join_closest", Field::kBool, &o.joinClosest},
        {"remove_handles", Field::kBool, &o.removeHandles},
        {"remesh_steps", Field::kInt, &o.remeshSteps},
        {"target_vertices", Field::kInt, &o.targetVertices},
        {"smoothing_steps", Field::kInt, &o.smoothingSteps},
        {"clean", Field::kBool, &o.clean},
        {"intersection_test", Field::kBool, &o.intersectionTest},
        {"weld", Field::kBool, &o.weld},
        {"weld_tolerance", Field::kReal, &o.weldTolerance},
        {"cut_outer_dist", Field::kReal, &o.cutOuterDist},
        {"cut_inner_dist", Field::kReal, &o.cutInnerDist},
        {"decouple_outer_out_dist", Field::kReal, &o.decoupleOuterOutDist},
        {"decouple_outer_in_dist", Field::kReal, &o.decoupleOuterInDist},
        {"decouple_inner_in_dist", Field::kReal, &o.decoupleInnerInDist},
        {"dilate_dist", Field::kReal, &o.dilateDist},
        {"fine_tune_in_dist", Field::kReal, &o.fineTuneInDist},
        {"fine_tune_out_dist", Field::kReal, &o.fineTuneOutDist},
        {"fine_tune_substeps", Field::kInt, &o.fineTuneSubsteps},
        {"threads", Field::kInt, &o.threads},
    };
    for (const auto& item : kw) {
        const std::string key = py::str(item.first);
        const Field* f = nullptr;
        for (const Field& c : fields)
            if (key == c.name) f = &c;
        // A misspelt option raises TypeError, as Python does for an ordinary function, instead of
        // being ignored.
        if (!f) throw py::type_error("repair() got an unexpected keyword argument '" + key + "'");
        const py::handle v = item.second;
        try {
            switch (f->type) {
                case Field::kBool: *static_cast<bool*>(f->at) = v.cast<bool>(); break;
                case Field::kInt: {
                    // Python's bool is a subclass of int, so True would otherwise be accepted as
                    // 1. The cast_error thrown here is caught below and becomes "must be an int".
                    if (py::isinstance<py::float_>(v) || py::isinstance<py::bool_>(v)) throw py::cast_error();
                    const long long n = v.cast<long long>();
                    // Reading 64 bits first lets 3000000000 be reported as out of range and not as
                    // a wrong type. The ValueError raised here is no cast_error, so it passes the
                    // handler below unchanged.
                    if (n < INT32_MIN || n > INT32_MAX) badValue(key + " is out of range: " + std::to_string(n));
                    *static_cast<int*>(f->at) = int(n);
                    break;
                }
                // An int is accepted as well, so 1 is stored as 1.0. No range or finiteness test
                // is made here.
                case Field::kReal: *static_cast<double*>(f->at) = v.cast<double>(); break;
            }
        } catch (const py::cast_error&) {
            const char* want = f->type == Field::kBool ? "a bool" : f->type == Field::kInt ? "an int" : "a number";
            throw py::type_error(key + " must be " + want);
        }
    }
    return o;
}

// Converts and checks all arguments while the GIL is held, then runs the library without it, and
// builds Python objects only once it is held again. Bad arrays or options therefore raise before
// any repair starts.
py::tuple repair(const py::object& V, const py::object& F, const py::object& second, bool quiet,
                 const py::object& onMessage, const py::object& onProgress, const py::kwargs& kw) {
    const trimend::Mesh mesh = meshOf(V, F);
    trimend::Mesh other;
    const bool two = !second.is_none();
    if (two) {
        // The conversion builds a tuple from any sequence, so a list [V2, F2] works too.
        const py::tuple pair = second.cast<py::tuple>();
        if (pair.size() != 2) badValue("second must be a pair (V2, F2)");
        other = meshOf(pair[0], pair[1], "second[0]", "second[1]");
    }
    const trimend::RepairOptions options = optionsOf(kw);
    const trimend::Reporting reporting = reportingOf(quiet, onMessage, onProgress);
    trimend::RepairResult r;
    {
        // The inner block ends the release before the report and arrays are made. Other Python
        // threads run meanwhile, and the callbacks take the GIL back for themselves.
        py::gil_scoped_release free;
        r = two ? trimend::repair(mesh, other, options, reporting) : trimend::repair(mesh, options, reporting);
    }
    // The report is JSON text, and json.loads turns it into plain Python objects for the third
    // item of the result.
    py::object report = py::module_::import("json").attr("loads")(r.report);
    return py::make_tuple(vertexArray(r.mesh.vertices), indexArray(r.mesh.triangles), report);
}

}  // namespace

PYBIND11_MODULE(_trimend, m) {
    m.doc() = "Compiled core of the trimend package (use the functions of trimend itself).";

    // Static because the translator below uses it long after this initialisation has returned, and
    // a lambda without captures cannot carry it along.
    static py::exception<trimend::Error> error(m, "Error", PyExc_RuntimeError);
    // InvalidArgument is caught ahead of Error so that it becomes a ValueError even where it is
    // itself a kind of Error. An exception of another type leaves the lambda and is passed on to
    // pybind11's other translators.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const trimend::InvalidArgument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const trimend::Error& e) {
            error(e.what());
        }
    });

    // Everything after V and F must be given by keyword. Names not listed here are gathered into
    // kw, where optionsOf() matches them against its table.
    m.def("repair", &repair, py::arg("V"), py::arg("F"), py::kw_only(), py::arg("second") = py::none(),
          py::arg("quiet") = false, py::arg("on_message") = py::none(), py::arg("on_progress") = py::none(),
          "repair(V, F, *, second=None, quiet=False, on_message=None, on_progress=None, **options)\n"
          "See trimend.repair.");

    m.def(
        "load",
        [](const std::string& path, const py::object& format, bool weld, double weldTolerance, bool quiet,
           const py::object& onMessage) {
            trimend::LoadSettings s;
            if (!format.is_none()) s.format = format.cast<std::string>();
            s.weld = weld;
            s.weldTolerance = weldTolerance;
            const trimend::Reporting r = reportingOf(quiet, onMessage, py::none());
            // Declared outside the block so that the loaded mesh outlives the GIL release and can
            // be copied into arrays afterwards.
            trimend::Mesh mesh;
            {
                py::gil_scoped_release free;
                mesh = trimend::load(path, s, r);
            }
            return py::make_tuple(vertexArray(mesh.vertices), indexArray(mesh.triangles));
        },
        py::arg("path"), py::arg("format") = py::none(), py::kw_only(), py::arg("weld") = true,
        py::arg("weld_tolerance") = 0.0, py::arg("quiet") = false, py::arg("on_message") = py::none(),
        "See trimend.load.");

    m.def(
        "save",
        [](const std::string& path, const py::object& V, const py::object& F, const py::object& format, bool quiet,
           const py::object& onMessage) {
            // The mesh is checked before the library is called, so a bad face index raises
            // ValueError without save() having been given the path.
            const trimend::Mesh mesh = meshOf(V, F);
            const std::string f = format.is_none() ? std::string() : format.cast<std::string>();
            const trimend::Reporting r = reportingOf(quiet, onMessage, py::none());
            // Declared last and so destroyed first: the GIL is held again before r drops its
            // reference to the Python callback, also when save() throws.
            py::gil_scoped_release free;
            trimend::save(path, mesh, f, r);
        },
        py::arg("path"), py::arg("V"), py::arg("F"), py::arg("format") = py::none(), py::kw_only(),
        py::arg("quiet") = false, py::arg("on_message") = py::none(), "See trimend.save.");

    m.def(
        "tricross",
        [](const py::object& V, const py::object& F, bool detectOnly, bool firstOnly) {
            const trimend::Mesh mesh = meshOf(V, F);
            trimend::CrossingResult r;
            {
                py::gil_scoped_release free;
                r = trimend::tricross(mesh, detectOnly, firstOnly);
            }
            return py::make_tuple(vertexArray(r.mesh.vertices), indexArray(r.mesh.triangles), indexArray(r.pairs));
        },
        py::arg("V"), py::arg("F"), py::arg("detect_only") = false, py::arg("first_only") = false,
        "See trimend.tricross.");

    m.def(
        "winding_sums",
        [](const py::object& V, const py::object& F, const py::object& O, bool hierarchical) {
            const trimend::Mesh mesh = meshOf(V, F);
            // Query points go through the same conversion as vertices, so a NaN in O is refused
            // with its row number.
            const std::vector<std::array<double, 3>> o = points(O, "O", "query points");
            std::vector<double> W;
            {
                py::gil_scoped_release free;
                W = trimend::windingSums(mesh, o, hierarchical);
            }
            py::array_t<double> a(py::ssize_t(W.size()));
            std::copy(W.begin(), W.end(), a.mutable_data());
            return a;
        },
        py::arg("V"), py::arg("F"), py::arg("O"), py::arg("hierarchical") = true, "See trimend.winding_sums.");

    m.def(
        "strong_components",
        [](const py::object& indptr, const py::object& indices) {
            // Only the integer kind and, below, the single dimension are checked here; the values
            // go to the library as they are. An empty list is accepted, since its shape is (0,).
            auto p = integers(indptr, "indptr", "a 1-D");
            auto q = integers(indices, "indices", "a 1-D");
            if (p.ndim() != 1) badValue("indptr must be a 1-D array of integers, got shape " + shapeOf(p));
            if (q.ndim() != 1) badValue("indices must be a 1-D array of integers, got shape " + shapeOf(q));
            // Copied while the GIL is held, because another Python thread could write to the
            // arrays once it is released.
            std::vector<std::int64_t> ptr(p.data(), p.data() + p.size());
            std::vector<std::int64_t> idx(q.data(), q.data() + q.size());
            trimend::Components c;
            {
                py::gil_scoped_release free;
                c = trimend::strongComponents(ptr, idx);
            }
            py::array_t<std::int64_t> labels(py::ssize_t(c.labels.size()));
            std::copy(c.labels.begin(), c.labels.end(), labels.mutable_data());
            return py::make_tuple(int(c.count), labels);
        },
        py::arg("indptr"), py::arg("indices"), "See trimend.strong_components.");

    // The default eps is the float nearest to 1e-7 widened to double, so it differs slightly from
    // a 1e-7 written in Python.
    m.def(
        "slivermerge",
        [](const py::object& V, const py::object& F, double eps) {
            const trimend::Mesh mesh = meshOf(V, F);
            // NaN fails the comparison and infinity fails isfinite, so both are refused along with
            // negative values; 0 is allowed.
            if (!(eps >= 0 && std::isfinite(eps))) badValue("eps must be a finite threshold of at least 0");
            std::vector<std::array<int, 3>> kept;
            {
                py::gil_scoped_release free;
                kept = trimend::sliverMerge(mesh, eps);
            }
            return indexArray(kept);
        },
        py::arg("V"), py::arg("F"), py::arg("eps") = double(1e-7f), "See trimend.slivermerge.");
}
