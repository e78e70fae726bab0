// The Python binding's compiled half: value conversion, ownership, the GIL
// and result codes over libvorn and libvorn_exact. Every algorithm is the
// library's; the checks the library would end the process for are made here
// (or in vorn/__init__.py) first and raised as Python exceptions.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vorn.h"
#include "vorn_exact.h"

namespace py = pybind11;

namespace {

// Python-facing functions over vorn matrices, LU factors and exact solvers, for doubles,
// rationals, Python objects and residues modulo a prime. A field picks the operator records;
// matrix and lu objects share it by shared_ptr, so it outlives the library data made with it.
// Calls follow one path: check arguments, convert Python values into a value_block, call the
// library (without the GIL unless the values are Python objects), give results an owner, then
// raise what an operator or the library reported. Owners come before raising, because unwinding is
// what frees a half-finished result.
enum class kind { real, rational, object, modular };

// ---------------------------------------------------------------------------
// Python objects as a vorn value type: a value is one strong reference.
// ---------------------------------------------------------------------------

// The context of the object records. Arithmetic runs with the GIL held; the
// first exception an operator raises is kept and raised when the library
// returns (the value written in its place is zero, so every later step
// still works on valid references).
struct object_context {
    // Strong references taken by field_object and dropped by ~field. They stay null for the other
    // kinds of field.
    PyObject *zero = nullptr;
    PyObject *one = nullptr;
    py::object error;  // the first exception, as (type, value, traceback)
};

// A value slot is storage for a single PyObject pointer. The non-const form gives the slot itself,
// so callers can fill raw storage or swap the pointer. Neither form touches the reference count;
// the callers below account for that.
PyObject *&ref(void *value) { return *static_cast<PyObject **>(value); }
PyObject *ref(const void *value) { return *static_cast<PyObject *const *>(value); }
object_context &octx(void *context) { return *static_cast<object_context *>(context); }

void keep_error(object_context &c) {
    if (!c.error) {
        PyObject *type, *value, *trace;
        // Fetching clears Python's error indicator. That matters because the library goes on
        // calling operators afterwards, and they must not run with an exception pending.
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        // The steal calls take over the references PyErr_Fetch handed out. A missing part becomes
        // None so that the tuple has three real objects for raise_kept to restore.
        c.error = py::make_tuple(py::reinterpret_steal<py::object>(type ? type : Py_NewRef(Py_None)),
                                 py::reinterpret_steal<py::object>(value ? value : Py_NewRef(Py_None)),
                                 py::reinterpret_steal<py::object>(trace ? trace : Py_NewRef(Py_None)));
    } else {
        // A later failure is usually a consequence of the zero put in place of the first one, so
        // it is dropped and the first exception stays the one reported.
        PyErr_Clear();
    }
}

void object_zero(void *context, void *out) { ref(out) = Py_NewRef(octx(context).zero); }
void object_one(void *context, void *out) { ref(out) = Py_NewRef(octx(context).one); }
// Compares with the field's own zero through Python's ==, so what counts as zero is decided by the
// value's type. The comparison can run arbitrary Python code and can fail.
int object_is_zero(void *context, const void *value) {
    object_context &c = octx(context);
    const int r = PyObject_RichCompareBool(ref(value), c.zero, Py_EQ);
    if (r < 0) {
        keep_error(c);
        // The answer after a failed comparison is "not zero". It only has to let the library
        // finish, since raise_kept turns the kept exception into the real outcome.
        return 0;
    }
    return r;
}
// The destination is raw storage: the old bits are overwritten without a release. Copying onto a
// slot that already owns a value would leak that reference.
void object_copy(void *, const void *src, void *dest) { ref(dest) = Py_NewRef(ref(src)); }
void object_destroy(void *, void *value) { Py_DECREF(ref(value)); }

// Takes over the new reference r and passes it on. On null, meaning the operator raised, it
// records the exception and returns a fresh reference to zero, so the caller can store and later
// release the result like an ordinary one.
PyObject *checked(object_context &c, PyObject *r) {
    if (r) return r;
    keep_error(c);
    return Py_NewRef(c.zero);
}
// divide, subtract and add replace an owned value (out may be a); the
// product goes to raw storage.
template <PyObject *(*op)(PyObject *, PyObject *)>
void object_in_place(void *context, const void *a, const void *b, void *out) {
    // The result is computed before the slot is touched, because out may be the same slot as a and
    // its value is still an operand.
    PyObject *r = checked(octx(context), op(ref(a), ref(b)));
    PyObject *old = ref(out);
    ref(out) = r;
    // Released last, after the slot holds the new value: dropping the final reference can run a
    // Python destructor, and by then the slot is already consistent.
    Py_DECREF(old);
}
// Unlike object_in_place this does not release what was in out, so it must be given a slot that
// owns nothing.
void object_multiply(void *context, const void *a, const void *b, void *out) {
    ref(out) = checked(octx(context), PyNumber_Multiply(ref(a), ref(b)));
}

// ---------------------------------------------------------------------------
// Fields
// ---------------------------------------------------------------------------

struct field {
    kind k = kind::real;
    uint64_t modulus = 0;
    // These four pointers are what the rest of the code passes to the library. They own nothing:
    // they point at the library's constant records for doubles and rationals, and into this same
    // struct for object and modular fields.
    const vorn_value_info *vinfo = nullptr;
    const vorn_gaussian_info *ginfo = nullptr;
    const vorn_gaussianaugmentation_info *gainfo = nullptr;
    const vorn_multiply_info *minfo = nullptr;
    // The records of an object field live with it.
    object_context ctx;
    // The records refer to one another and to ctx by address, so a copied or moved field would
    // point into the old one. The factories therefore fill them after make_shared has placed the
    // field.
    vorn_value_info ov{};
    vorn_gaussian_info og{};
    vorn_gaussianaugmentation_info oga{};
    vorn_multiply_info om{};
    // The ready modular records (they must not move: the field is on the heap).
    vorn_modular mod{};

    // The X forms accept null, which is what doubles, rationals and residues leave here. For an
    // object field the last owner must let go with the GIL held, since these are Python reference
    // counts.
    ~field() {
        Py_XDECREF(ctx.zero);
        Py_XDECREF(ctx.one);
    }
    // Raises what an operator raised during the last call, if anything.
    void raise_kept() {
        if (k != kind::object || !ctx.error) return;
        // Moved out and cleared before throwing, so that the next call on this field starts
        // without an old exception. The field is shared by its matrices and factors, so a leftover
        // would surface in an unrelated call.
        py::tuple e = std::move(ctx.error);
        ctx.error = py::object();
        // PyErr_Restore steals its three arguments, while the tuple keeps its own references until
        // it goes out of scope; hence the new references.
        PyErr_Restore(Py_NewRef(e[0].ptr()), Py_NewRef(e[1].ptr()), Py_NewRef(e[2].ptr()));
        throw py::error_already_set();
    }
};
using field_ptr = std::shared_ptr<field>;

field_ptr field_double() {
    auto f = std::make_shared<field>();
    f->k = kind::real;
    f->vinfo = &vorn_double_value_info;
    f->ginfo = &vorn_double_gaussian_info;
    f->gainfo = &vorn_double_gaussianaugmentation_info;
    f->minfo = &vorn_double_multiply_info;
    return f;
}

field_ptr field_rational() {
    auto f = std::make_shared<field>();
    f->k = kind::rational;
    f->vinfo = &vorn_mpq_value_info;
    f->ginfo = &vorn_mpq_gaussian_info;
    f->gainfo = &vorn_mpq_gaussianaugmentation_info;
    f->minfo = &vorn_mpq_multiply_info;
    return f;
}

// Builds the operator records around Python's number protocol. The caller supplies zero and one
// because the values may be of a type for which int 0 and 1 are not suitable.
field_ptr field_object(py::object zero, py::object one) {
    auto f = std::make_shared<field>();
    f->k = kind::object;
    f->ctx.zero = Py_NewRef(zero.ptr());
    f->ctx.one = Py_NewRef(one.ptr());
    // The context passed to the operators is the ctx member itself, which is how an exception
    // raised deep in a library call reaches raise_kept on this field.
    void *c = &f->ctx;
    f->ov = {sizeof(PyObject *), object_zero, object_one, object_is_zero, object_copy, object_destroy, c};
    // Division and subtraction use the in-place form, which releases the value it replaces;
    // multiplication uses the form for raw output. Swapping the two forms would either leak
    // references or release garbage.
    f->og = {&f->ov, object_in_place<PyNumber_TrueDivide>, object_multiply,
             object_in_place<PyNumber_Subtract>, nullptr, c};
    f->oga = {&f->ov, &f->ov, object_in_place<PyNumber_TrueDivide>, object_multiply,
              object_in_place<PyNumber_Subtract>, c};
    // The sum goes through the in-place form too, as it accumulates into a value that already
    // exists. add() later builds its own sum record from this multiply and add.
    f->om = {&f->ov, &f->ov, &f->ov, object_multiply, object_in_place<PyNumber_Add>, c};
    f->vinfo = &f->ov;
    f->ginfo = &f->og;
    f->gainfo = &f->oga;
    f->minfo = &f->om;
    return f;
}

field_ptr field_modular(uint64_t p) {
    // The range test comes first, so the primality test is not reached for p at or above 2^63. The
    // bound also lets to_compressed hand residues out as int64 without a sign change.
    if (p >= (uint64_t(1) << 63) || !vorn_modular_is_prime(p))
        throw py::value_error("GF(p) needs a prime p below 2^63, not " + std::to_string(p));
    auto f = std::make_shared<field>();
    f->k = kind::modular;
    f->modulus = p;
    // Initialised where it will stay: the four pointers set next address its parts directly.
    vorn_modular_init(&f->mod, p);
    f->vinfo = &f->mod.value_info;
    f->ginfo = &f->mod.gaussian_info;
    f->gainfo = &f->mod.gaussianaugmentation_info;
    f->minfo = &f->mod.multiply_info;
    return f;
}

// ---------------------------------------------------------------------------
// Values in and out
// ---------------------------------------------------------------------------

// Python's types and functions the conversions need, looked up once.
struct python_names {
    // mpq stays empty until from_mpq first needs it, so gmpy2 is required only by callers who ask
    // for mpq results.
    py::object fraction, fraction_kwargs, mpq, int_type, pow;
};
python_names &names() {
    static python_names *n = [] {
        // Not freed on purpose of lifetime: a static object's destructor would drop Python
        // references after the interpreter may have shut down.
        auto *p = new python_names;  // lives as long as the interpreter
        p->fraction = py::module_::import("fractions").attr("Fraction");
        p->int_type = py::module_::import("builtins").attr("int");
        p->pow = py::module_::import("builtins").attr("pow");
        // Fractions in lowest terms need no second gcd where the
        // interpreter's Fraction can be told so.
        py::dict kw;
        kw["_normalize"] = false;
        // A trial call decides. Where Fraction(1, 2, _normalize=False) is accepted the keyword is
        // used from then on; where it raises, an empty dict makes later calls plain Fraction(num,
        // den).
        try {
            p->fraction(1, 2, **kw);
            p->fraction_kwargs = kw;
        } catch (py::error_already_set &) {
            p->fraction_kwargs = py::dict();
        }
        return p;
    }();
    return *n;
}

// Python int <-> mpz: a machine word directly, larger ones through
// hexadecimal text, which both sides convert in linear time.
void int_to_mpz(py::handle v, mpz_ptr out) {
    // The overflow flag sorts the two paths: zero means the value fitted a long long, and -1 or 1
    // means it was too small or too large, in which case no exception is set.
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (!overflow) {
        // -1 is both a legitimate value and the error mark, so the error indicator has to be asked
        // as well.
        if (small == -1 && PyErr_Occurred()) throw py::error_already_set();
        mpz_set_si(out, static_cast<long>(small));
        return;
    }
    py::object text = py::reinterpret_steal<py::object>(PyNumber_ToBase(v.ptr(), 16));
    if (!text) throw py::error_already_set();
    const char *c = PyUnicode_AsUTF8(text.ptr());
    // The text is like 0x1f or -0x1f, and mpz_set_str with an explicit base 16 takes no prefix. So
    // 2 characters are skipped for a positive number and 3 for a negative one, and the sign is put
    // back afterwards.
    const bool negative = c[0] == '-';
    if (mpz_set_str(out, c + (negative ? 3 : 2), 16) != 0) throw py::value_error("bad integer");
    if (negative) mpz_neg(out, out);
}

py::object mpz_to_int(mpz_srcptr z) {
    if (mpz_fits_slong_p(z)) return py::reinterpret_steal<py::object>(PyLong_FromLong(mpz_get_si(z)));
    // mpz_sizeinbase counts digits without the sign, and mpz_get_str also writes a terminator. For
    // the digits of -ff that is 2 + 2 = 4 bytes: the minus, two digits and the zero byte.
    std::string text(mpz_sizeinbase(z, 16) + 2, '\0');
    mpz_get_str(text.data(), 16, z);
    return py::reinterpret_steal<py::object>(PyLong_FromString(text.c_str(), nullptr, 16));
}

// An exact rational from an int, a Fraction, a gmpy2 mpq or mpz, a float
// (its exact binary value) or anything with integer numerator and
// denominator; text "p/q" or a decimal is read exactly by Fraction.
void to_mpq(py::handle v, mpq_ptr out) {
    // An int needs no reduction: n/1 is already in lowest terms, so the canonicalize step at the
    // end is skipped.
    if (PyLong_Check(v.ptr())) {
        int_to_mpz(v, mpq_numref(out));
        mpz_set_ui(mpq_denref(out), 1);
        return;
    }
    py::object x = py::reinterpret_borrow<py::object>(v);
    // Fraction reads both without rounding: 0.5 becomes 1/2, and the text 3/6 becomes 1/2. Text it
    // cannot parse, or a float that is infinite or not a number, raises from here.
    if (PyUnicode_Check(x.ptr()) || PyFloat_Check(x.ptr())) x = names().fraction(x);
    if (!py::hasattr(x, "numerator") || !py::hasattr(x, "denominator"))
        throw py::type_error("a rational value needs an integer numerator and denominator");
    py::object num = x.attr("numerator"), den = x.attr("denominator");
    // The parts may be integers of another type, such as gmpy2's mpz, while int_to_mpz works on
    // Python's int alone.
    if (!PyLong_Check(num.ptr())) num = names().int_type(num);
    if (!PyLong_Check(den.ptr())) den = names().int_type(den);
    int_to_mpz(num, mpq_numref(out));
    int_to_mpz(den, mpq_denref(out));
    // Has to precede mpq_canonicalize, which divides by the common factor and cannot take a zero
    // denominator.
    if (mpz_sgn(mpq_denref(out)) == 0) throw py::value_error("a rational value with denominator zero");
    // GMP's rational arithmetic expects lowest terms and a positive denominator, which an
    // arbitrary numerator and denominator pair need not have: 2 over -4 becomes -1 over 2.
    mpq_canonicalize(out);
}

// Goes through Python ints for both result types. Passing the no-normalize keyword to Fraction is
// valid because the mpq values held here are kept in lowest terms.
py::object from_mpq(mpq_srcptr q, bool as_mpq) {
    py::object num = mpz_to_int(mpq_numref(q)), den = mpz_to_int(mpq_denref(q));
    if (as_mpq) {
        python_names &n = names();
        if (!n.mpq) n.mpq = py::module_::import("gmpy2").attr("mpq");
        return n.mpq(num, den);
    }
    return names().fraction(num, den, **names().fraction_kwargs);
}

// The residue of an integer, or of a fraction whose denominator p does not
// divide, modulo the field's prime.
uint64_t residue(const field &f, py::handle v) {
    // Reduces the input in stages: a whole float becomes an int, a fraction becomes numerator
    // times inverse denominator, an index-like object becomes its int, and one modulo at the end
    // handles them together.
    py::object x = py::reinterpret_borrow<py::object>(v);
    py::object p = py::int_(f.modulus);
    if (PyFloat_Check(x.ptr())) {
        // 2.0 is accepted as 2, while 0.5 is refused: a binary float is seldom the fraction that
        // was meant. Infinity and not-a-number fail the same test.
        if (!py::cast<bool>(x.attr("is_integer")()))
            throw py::type_error("GF(p) takes integers and fractions, not " + py::cast<std::string>(py::repr(x)));
        x = names().int_type(x);
    }
    if (!PyLong_Check(x.ptr())) {
        if (py::hasattr(x, "numerator") && py::hasattr(x, "denominator")) {
            py::object num = names().int_type(x.attr("numerator"));
            py::object den = names().int_type(x.attr("denominator"));
            // A three-argument pow with exponent -1 is the modular inverse. For 3/4 modulo 7, the
            // inverse of 4 is 2, so x becomes 6, and indeed 4 * 6 = 24 leaves 3.
            py::object d = names().pow(den, -1, p);  // ValueError when p divides den
            x = num * d;
        } else if (PyIndex_Check(x.ptr())) {
            x = py::reinterpret_steal<py::object>(PyNumber_Index(x.ptr()));
            if (!x) throw py::error_already_set();
        } else {
            throw py::type_error("GF(p) takes integers and fractions, not " + py::cast<std::string>(py::repr(v)));
        }
    }
    // Python's modulo takes the sign of the divisor, so with a positive p the result lies in 0 to
    // p - 1 even for negative input: -3 modulo 7 is 4. That range is why the cast to uint64_t
    // cannot overflow.
    return py::cast<uint64_t>(x.attr("__mod__")(p));
}

// Writes an owned value of the field into raw storage (on an exception
// nothing is left there to release).
void to_value(field &f, py::handle v, void *raw) {
    // Each case either completes a value or throws before leaving one behind. value_block::push
    // depends on this, since it counts a slot after this function returns.
    switch (f.k) {
        case kind::real: *static_cast<double *>(raw) = py::cast<double>(v); return;
        case kind::rational: {
            mpq_ptr q = static_cast<mpq_ptr>(raw);
            // An mpq must be initialised before it can be assigned, so from here on a failing
            // conversion has something to release; the catch clears it before passing the
            // exception on.
            mpq_init(q);
            try {
                to_mpq(v, q);
            } catch (...) {
                mpq_clear(q);
                throw;
            }
            return;
        }
        case kind::object:
            // Python's ints divide into floats, which would make elimination
            // inexact without a word: they come in as Fractions.
            if (PyLong_Check(v.ptr())) {
                // release() hands the new Fraction's reference to the slot without decrementing
                // it. With it, 1 divided by 3 stays exactly 1/3 during elimination.
                ref(raw) = names().fraction(v).release().ptr();
                return;
            }
            ref(raw) = Py_NewRef(v.ptr());
            return;
        case kind::modular: *static_cast<uint64_t *>(raw) = residue(f, v); return;
    }
    throw py::type_error("unknown field");
}

py::object from_value(const field &f, const void *value, bool as_mpq) {
    switch (f.k) {
        case kind::real: return py::float_(*static_cast<const double *>(value));
        case kind::rational: return from_mpq(static_cast<mpq_srcptr>(value), as_mpq);
        // Borrowing adds a reference for the caller; the slot keeps its own and is released
        // separately.
        case kind::object: return py::reinterpret_borrow<py::object>(ref(value));
        case kind::modular: return py::int_(*static_cast<const uint64_t *>(value));
    }
    throw py::type_error("unknown field");
}

void destroy_value(const field &f, void *value) {
    // Value types that need no cleanup may leave destroy null, so the call is made conditional.
    if (f.vinfo->destroy) f.vinfo->destroy(f.vinfo->context, value);
}

// A block of owned values of one field (dense right-hand sides and answers).
struct value_block {
    // Not an owner: whoever makes a block must hold the field for as long as the block lives.
    field *f;
    size_t size;
    // The first count slots hold owned values and the rest is raw memory. The destructor releases
    // exactly that prefix, so lowering count passes ownership to the library, and raising it
    // claims values the library wrote.
    size_t count = 0;
    std::unique_ptr<unsigned char[]> bytes;
    value_block(field &fld, size_t n) : f(&fld), size(fld.vinfo->sizeof_value) {
        // The extra byte keeps the array non-empty when n is 0, so at(0) is still an address
        // within it. There is no check against pushing more than n values.
        bytes.reset(new unsigned char[n * size + 1]);
    }
    void *at(size_t i) { return bytes.get() + i * size; }
    void push(py::handle v) {
        to_value(*f, v, at(count));
        // Counted after the conversion succeeded. If the third of five values throws, count is 2
        // and the destructor releases those two.
        ++count;
    }
    void push_zero() {
        f->vinfo->zero(f->vinfo->context, at(count));
        ++count;
    }
    ~value_block() {
        for (size_t i = 0; i < count; ++i) destroy_value(*f, at(i));
    }
};

// ---------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------

struct matrix {
    // The destructor body frees m before the members go, so the field's destroy operator and
    // context still exist while the stored values are released.
    field_ptr f;
    vorn_matrix *m = nullptr;
    matrix(field_ptr fld, int rows, int cols) : f(std::move(fld)) {
        if (rows < 0 || cols < 0) throw py::value_error("negative dimension");
        m = vorn_matrix_alloc(rows, cols, f->vinfo);
        if (!m) throw std::bad_alloc();
    }
    // Takes ownership of a matrix the library made, which then must not be freed elsewhere. The
    // matrix has to be over the same value type as fld, because its values are read back according
    // to fld's kind.
    matrix(field_ptr fld, vorn_matrix *adopted) : f(std::move(fld)), m(adopted) {}
    matrix(const matrix &) = delete;
    ~matrix() { vorn_matrix_free(m); }
    int rows() const { return m->n_rows; }
    int cols() const { return m->n_cols; }
    size_t nnz() const {
        size_t n = 0;
        for (int i = 0; i < m->n_rows; ++i)
            for (const vorn_element *e = m->rows[i]; e; e = e->row_next) ++n;
        return n;
    }
    void check_index(int i, int j) const {
        if (i < 0 || i >= m->n_rows || j < 0 || j >= m->n_cols) throw py::index_error("index out of range");
    }
    void set(int i, int j, py::handle v) {
        check_index(i, j);
        value_block one(*f, 1);
        // Held by a one-slot block so that the value is released if the zero test raises.
        one.push(v);
        // An accepted value stays ours to release; a stored one is the matrix's.
        const bool zero = f->vinfo->is_zero(f->vinfo->context, one.at(0)) != 0;
        // Raised before the matrix is touched, so a failing comparison leaves the old entry in
        // place.
        f->raise_kept();
        vorn_matrix_set(m, i, j, one.at(0));  // a zero empties the position
        // Count 0 tells the block to leave the value alone, now that the matrix holds it.
        // Releasing it here as well would be a double release; for a zero, count stays 1 and the
        // block cleans up.
        if (!zero) one.count = 0;
    }
    py::object get(int i, int j, bool as_mpq) const {
        check_index(i, j);
        // A row's elements are linked in increasing column order, so the walk can stop early. With
        // columns 1, 4 and 9 and j = 5 it passes 1 and 4, stops at 9 and falls through to the zero
        // value.
        for (const vorn_element *e = m->rows[i]; e && e->col <= static_cast<uint32_t>(j); e = e->row_next)
            if (e->col == static_cast<uint32_t>(j)) return from_value(*f, VORN_M_VALUE(e), as_mpq);
        return from_value(*f, m->zero_value, as_mpq);
    }
};
using matrix_ptr = std::shared_ptr<matrix>;

// A matrix from coordinates: entries in order, a later one at the same
// position replacing the earlier, zeros not stored (as the bulk
// constructor does).
matrix_ptr from_coo(field_ptr f, int rows, int cols, py::array_t<int64_t, py::array::c_style> ri,
                    py::array_t<int64_t, py::array::c_style> ci, py::object values) {
    auto out = std::make_shared<matrix>(f, rows, cols);
    const size_t n = static_cast<size_t>(ri.size());
    if (static_cast<size_t>(ci.size()) != n) throw py::value_error("row and column indices differ in length");
    const int64_t *r = ri.data(), *c = ci.data();
    // Checked as 64-bit numbers before the narrowing to int below; otherwise a huge index could
    // wrap into the valid range.
    for (size_t k = 0; k < n; ++k)
        if (r[k] < 0 || r[k] >= rows || c[k] < 0 || c[k] >= cols)
            throw py::index_error("entry " + std::to_string(k) + " lies outside the " + std::to_string(rows) +
                                  " x " + std::to_string(cols) + " matrix");
    std::vector<int> r32(r, r + n), c32(c, c + n);
    if (f->k == kind::real) {
        auto v = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
        if (!v || static_cast<size_t>(v.size()) != n) throw py::value_error("values must be n floats");
        const double *d = v.data();
        // Declared after v, so it is destroyed first: the GIL is held again before the array's
        // reference is dropped. Nothing between here and the return touches a Python object.
        py::gil_scoped_release nogil;
        vorn_matrix_set_entries(out->m, n, r32.data(), c32.data(), d);
        return out;
    }
    py::sequence seq = py::reinterpret_borrow<py::sequence>(values);
    if (static_cast<size_t>(py::len(seq)) != n) throw py::value_error("values and indices differ in length");
    // Zeros are left out here, so that every value handed over is taken.
    value_block block(*f, n);
    std::vector<int> keep_r, keep_c;
    keep_r.reserve(n), keep_c.reserve(n);
    for (size_t k = 0; k < n; ++k) {
        block.push(seq[k]);
        const bool zero = f->vinfo->is_zero(f->vinfo->context, block.at(block.count - 1)) != 0;
        f->raise_kept();
        if (zero) {
            // The slot is given back and reused, which keeps the block dense and in step with
            // keep_r and keep_c. Values 5, 0, 7 leave 5 and 7 in slots 0 and 1, with the indices
            // of entries 0 and 2.
            destroy_value(*f, block.at(--block.count));
            continue;
        }
        keep_r.push_back(r32[k]), keep_c.push_back(c32[k]);
    }
    vorn_matrix_set_entries(out->m, block.count, keep_r.data(), keep_c.data(), block.bytes.get());
    // The matrix owns the values now. This must come before raise_kept, or unwinding would release
    // them a second time.
    block.count = 0;
    f->raise_kept();
    return out;
}

// Row-major coordinates and values: (rows, cols, values) with values a
// float64 array for doubles, a list otherwise.
py::tuple to_coo(const matrix &a, bool as_mpq) {
    // The elements are counted in a first pass so that the arrays can be made at their exact size;
    // the second pass fills them, with k running on across the rows.
    const size_t n = a.nnz();
    py::array_t<int64_t> ri(n), ci(n);
    int64_t *r = ri.mutable_data(), *c = ci.mutable_data();
    size_t k = 0;
    if (a.f->k == kind::real) {
        py::array_t<double> v(n);
        double *d = v.mutable_data();
        for (int i = 0; i < a.m->n_rows; ++i)
            for (const vorn_element *e = a.m->rows[i]; e; e = e->row_next, ++k)
                r[k] = i, c[k] = e->col, d[k] = *static_cast<const double *>(VORN_M_VALUE(e));
        return py::make_tuple(ri, ci, v);
    }
    py::list v(n);
    for (int i = 0; i < a.m->n_rows; ++i)
        for (const vorn_element *e = a.m->rows[i]; e; e = e->row_next, ++k) {
            r[k] = i, c[k] = e->col;
            v[k] = from_value(*a.f, VORN_M_VALUE(e), as_mpq);
        }
    return py::make_tuple(ri, ci, v);
}

// What an operator raised is raised by the caller once every result has an
// owner (field::raise_kept).
template <class Fn>
auto run(field &f, Fn fn) {
    // An object field's operators are Python calls and need the GIL. For the other kinds fn runs
    // without it, so a lambda passed here may use raw pointers and library handles but must not
    // touch Python objects or reference counts.
    if (f.k == kind::object) return fn();
    py::gil_scoped_release nogil;
    return fn();
}

// A thread executor made for one call: null for one thread, and for Python
// objects, whose operators need the GIL.
using executor_ptr = std::unique_ptr<vorn_executor, void (*)(vorn_executor *)>;
executor_ptr executor_for(const field &f, int threads) {
    // Checked first, so that a bad thread count is refused for object fields too, although they
    // then run on a single thread.
    if (threads < 1) throw py::value_error("threads must be at least 1");
    executor_ptr ex(nullptr, vorn_thread_executor_free);
    if (threads > 1 && f.k != kind::object) {
        ex.reset(vorn_thread_executor_create(threads));
        if (!ex) throw std::bad_alloc();
    }
    return ex;
}

// The product; with threads > 1 its rows spread over a thread executor
// made for the call, with the same result bit for bit.
matrix_ptr matmul(const matrix &a, const matrix &b, int threads) {
    // Fields are compared by identity, not by content: two separate field_modular(7) calls give
    // fields that do not mix here. Sharing one field also guarantees that both operands use the
    // same operator records and error slot.
    if (a.f != b.f) throw py::type_error("the two matrices are over different fields");
    if (a.cols() != b.rows()) throw py::value_error("matmul: the inner dimensions differ");
    // Owned by this scope, so it outlives the library call that uses it and is released on
    // exceptions as well. get() is null for one thread.
    const executor_ptr executor = executor_for(*a.f, threads);
    auto out = std::make_shared<matrix>(a.f, a.rows(), b.cols());
    run(*a.f, [&] {
        vorn_multiply_matrices_parallel(a.m, b.m, out->m, a.f->minfo, executor.get());
        return 0;
    });
    // The product has an owner by now, so when an operator raised, the matrix computed with
    // substituted zeros is freed rather than returned.
    a.f->raise_kept();
    return out;
}

// Compressed arrays of doubles straight in (duplicates summed, as
// scipy.sparse means them) and out; format 0 columns, 1 rows.
void check_matrix_result(int rc) {
    // Turns the library's result code into the matching Python exception. The last test catches
    // codes not named above it, so that a new code cannot pass for success.
    if (rc == VORN_MATRIX_NO_MEMORY) throw std::bad_alloc();
    if (rc == VORN_MATRIX_BAD_POINTERS) throw py::value_error("the pointers do not start at 0 or decrease");
    if (rc == VORN_MATRIX_BAD_INDEX) throw py::index_error("an index lies outside the matrix");
    if (rc != VORN_MATRIX_OK) throw py::value_error("the compressed arrays are refused");
}

matrix_ptr from_compressed(field_ptr f, int format, int rows, int cols, py::array pointers, py::array indices,
                           py::array_t<double, py::array::c_style | py::array::forcecast> values) {
    if (f->k != kind::real) throw py::type_error("compressed arrays of doubles need the double field");
    if (rows < 0 || cols < 0) throw py::value_error("negative dimension");
    // scipy's int32 index arrays are read where they are; others as int64.
    const bool narrow = pointers.dtype().is(py::dtype::of<int32_t>()) && indices.dtype().is(py::dtype::of<int32_t>()) &&
                        (pointers.flags() & indices.flags() & py::array::c_style);
    // Both arrays must share one index width, since a single width code is passed on. The original
    // array is kept when it can be read directly; otherwise a converted copy is made, and p and ix
    // keep it alive during the call.
    py::array p = narrow ? pointers : py::array(py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(pointers));
    py::array ix = narrow ? indices : py::array(py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(indices));
    if (!p || !ix) throw py::type_error("the pointers and indices must be integer arrays");
    const py::ssize_t outer = format == VORN_CSC ? cols : rows;
    // Compressed storage has one pointer per column or row plus a closing one. For 3 columns,
    // pointers 0, 2, 2, 5 mean two entries, none, and three.
    if (p.ndim() != 1 || p.size() != outer + 1) throw py::value_error("the pointers need one more entry than the columns or rows");
    // The last pointer is the number of entries. It is read after the length check, which makes
    // position outer valid, and with the width chosen above.
    const int64_t nnz = narrow ? static_cast<const int32_t *>(p.data())[outer] : static_cast<const int64_t *>(p.data())[outer];
    // The arrays may be longer than that; the surplus is ignored. Whether the pointers start at 0
    // and do not decrease, and whether the indices are in range, is reported by the library
    // through the result code.
    if (nnz < 0 || ix.size() < nnz || values.size() < nnz) throw py::value_error("fewer entries than the pointers say");
    vorn_matrix *m = nullptr;
    const void *pp = p.data(), *ip = ix.data();
    const double *vp = values.data();
    const int rc = run(*f, [&] {
        // The sum operator comes from the library's record for doubles, which is why other fields
        // are refused at the top.
        return vorn_matrix_from_compressed(format, narrow ? VORN_INDEX_32 : VORN_INDEX_64, rows, cols, pp, ip, vp,
                                           f->vinfo, VORN_DUPLICATES_SUM, vorn_double_sum_info.add,
                                           vorn_double_sum_info.context, &m);
    });
    check_matrix_result(rc);
    return std::make_shared<matrix>(f, m);
}

// (pointers, indices, values) of a matrix of doubles or residues.
py::tuple to_compressed(const matrix &a, int format) {
    if (a.f->k != kind::real && a.f->k != kind::modular) throw py::type_error("compressed arrays of numbers need doubles or GF(p)");
    const size_t nnz = vorn_matrix_nnz(a.m);
    py::array_t<int64_t> pointers((format == VORN_CSC ? a.cols() : a.rows()) + 1), indices(nnz);
    // Both element types are 8 bytes wide. A residue is below p, hence below 2^63, so it reads the
    // same as int64 as it did unsigned.
    py::array values = a.f->k == kind::real ? py::array(py::array_t<double>(nnz)) : py::array(py::array_t<int64_t>(nnz));
    // Raw pointers are taken while the GIL is still held, because the lambda runs without it.
    int64_t *pp = pointers.mutable_data(), *ip = indices.mutable_data();
    void *vp = values.mutable_data();
    check_matrix_result(run(*a.f, [&] { return vorn_matrix_to_compressed(a.m, format, VORN_INDEX_64, pp, ip, vp); }));
    return py::make_tuple(pointers, indices, values);
}

matrix_ptr transpose(const matrix &a) {
    vorn_matrix *t = nullptr;
    check_matrix_result(run(*a.f, [&] { return vorn_matrix_transpose(a.m, &t); }));
    // The new matrix gets its owner before raise_kept can throw; in the other order a kept
    // exception would leak t.
    auto out = std::make_shared<matrix>(a.f, t);
    a.f->raise_kept();
    return out;
}

// y = op(A) x for a vector of doubles.
py::array_t<double> matvec(const matrix &a, py::array_t<double, py::array::c_style | py::array::forcecast> x,
                           bool trans) {
    if (a.f->k != kind::real) throw py::type_error("the dense product is for doubles");
    // n is the input length and m the output length. For a 3 x 5 matrix, x has 5 entries and y 3;
    // with trans it is the reverse.
    const py::ssize_t n = trans ? a.rows() : a.cols(), m = trans ? a.cols() : a.rows();
    if (x.ndim() != 1 || x.size() != n) throw py::value_error("the vector has the wrong length");
    py::array_t<double> y(m);
    double *yp = y.mutable_data();
    std::fill(yp, yp + m, 0.0);
    const double one = 1.0, zero = 0.0;
    const double *xp = x.data();
    check_matrix_result(run(*a.f, [&] {
        // The library's form is y = alpha op(A) x + beta y. Here alpha is 1 and beta is 0, which
        // leaves the plain product.
        return vorn_matrix_multiply_densevector(trans ? VORN_TRANSPOSE : VORN_NO_TRANSPOSE, &one, a.m, xp, &zero,
                                                yp, &vorn_double_matvec_info);
    }));
    return y;
}

// alpha A + beta B over one field, through the field's product and sum.
matrix_ptr add(const matrix &a, const matrix &b, py::object alpha, py::object beta) {
    if (a.f != b.f) throw py::type_error("the two matrices are over different fields");
    if (a.rows() != b.rows() || a.cols() != b.cols()) throw py::value_error("the shapes differ");
    field &f = *a.f;
    // Owns both converted scalars through the call and releases them on each way out, including a
    // failed conversion of beta after alpha succeeded.
    value_block scalars(f, 2);
    scalars.push(alpha);
    scalars.push(beta);
    const vorn_multiply_info *mi = f.minfo;
    // Doubles have a ready sum record. For the others one is put together from the product's
    // operators: multiply appears twice, once for scaling by alpha and once for beta. The record
    // lives on the stack, which is enough because the library call ends before this function does.
    const vorn_sum_info sum = f.k == kind::real
                                  ? vorn_double_sum_info
                                  : vorn_sum_info{f.vinfo, f.vinfo, f.vinfo, mi->multiply, mi->multiply, mi->add, mi->context};
    vorn_matrix *c = nullptr;
    check_matrix_result(run(f, [&] { return vorn_matrix_add(scalars.at(0), a.m, scalars.at(1), b.m, &sum, &c); }));
    auto out = std::make_shared<matrix>(a.f, c);
    f.raise_kept();
    return out;
}

// alpha A as a new matrix.
matrix_ptr scale(const matrix &a, py::object alpha) {
    field &f = *a.f;
    value_block scalar(f, 1);
    scalar.push(alpha);
    auto out = std::make_shared<matrix>(a.f, a.rows(), a.cols());
    // The copy is scaled in place, so the matrix the caller passed keeps its values.
    vorn_matrix_copy(out->m, a.m);
    check_matrix_result(run(f, [&] { return vorn_matrix_scale(out->m, scalar.at(0), f.minfo); }));
    f.raise_kept();
    return out;
}

// The copy has the same field object, so it can be combined with the original in matmul and add,
// which insist on that.
matrix_ptr copy(const matrix &a) {
    auto out = std::make_shared<matrix>(a.f, a.rows(), a.cols());
    vorn_matrix_copy(out->m, a.m);
    a.f->raise_kept();
    return out;
}

// ---------------------------------------------------------------------------
// The LU
// ---------------------------------------------------------------------------

// Runs fn with the GIL released unless the field's arithmetic is Python's.

void check_lu(int rc) {
    if (rc == VORN_LU_NO_MEMORY) throw std::bad_alloc();
}

struct lu {
    field_ptr f;
    // Shared, not duplicated: it keeps the factored matrix alive for lu_measure even when Python
    // has dropped it.
    matrix_ptr source;  // for the condition estimates of doubles
    vorn_lu *fac = nullptr;
    int n_rows = 0, n_cols = 0;
    // Stays -1 unless the factorization reports a column.
    int singular_col = -1;
    ~lu() { vorn_lu_free(fac); }
};
using lu_ptr = std::shared_ptr<lu>;

vorn_lu_options lu_options(bool rank_revealing, int ordering) {
    vorn_lu_options o;
    // The library fills its defaults first, given the size of the struct; the fields set
    // afterwards override them, so the order matters.
    vorn_lu_options_init(&o, sizeof o);
    o.rank_revealing = rank_revealing ? 1 : 0;
    if (ordering < VORN_LU_ORDER_COLAMD || ordering > VORN_LU_ORDER_AUTO) throw py::value_error("unknown ordering");
    o.ordering = ordering;
    return o;
}

// The factor, or None with the column of no pivot for a square factor.
py::object factor(matrix_ptr a, bool rank_revealing, int ordering, int threads) {
    // A rank-revealing factorization takes a matrix of any shape; without it the matrix must be
    // square.
    if (!rank_revealing && a->rows() != a->cols()) throw py::value_error("the LU needs a square matrix");
    const executor_ptr executor = executor_for(*a->f, threads);
    vorn_lu_options o = lu_options(rank_revealing, ordering);
    o.executor = executor.get();
    auto out = std::make_shared<lu>();
    out->f = a->f, out->source = a, out->n_rows = a->rows(), out->n_cols = a->cols();
    vorn_lu *made = nullptr;
    int col = -1;
    const int rc = run(*a->f, [&] { return vorn_lu_factor(a->m, a->f->ginfo, &o, &made, &col); });
    // Stored before raise_kept and check_lu, both of which can throw, so that the factor is freed
    // with out.
    out->fac = made;
    out->singular_col = col;
    a->f->raise_kept();
    check_lu(rc);
    // Singular is an ordinary answer and not an exception. The pair has the same form either way,
    // and col tells the caller where the pivot was missing.
    if (rc == VORN_LU_SINGULAR) return py::make_tuple(py::none(), col);
    return py::make_tuple(py::cast(out), col);
}

// Solves A X = B (or A^T X = B) for a block of n rows: a float64 array for
// doubles, a sequence of rows of values otherwise. None when the factor has
// no unique solution to give.
py::object lu_solve(const lu &l, py::object b, int cols, bool transpose, bool as_mpq, int threads) {
    if (l.n_rows != l.n_cols) throw py::value_error("solve needs a square factor");
    const int n = l.n_rows;
    field &f = *l.f;
    const executor_ptr executor = executor_for(f, threads);
    // Both functions have the same signature, so the direction is settled once here and the code
    // below serves A and A^T alike.
    auto parallel = transpose ? vorn_lu_solve_transpose_densematrix_parallel : vorn_lu_solve_densematrix_parallel;
    auto fn = [&](const vorn_lu *fac, void *block, int c, size_t stride, const vorn_gaussianaugmentation_info *g) {
        return parallel(fac, block, c, stride, g, executor.get());
    };
    if (f.k == kind::real) {
        auto in = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(b);
        if (!in || in.size() != static_cast<py::ssize_t>(n) * cols) throw py::value_error("the block has the wrong size");
        py::array_t<double> x(in.size());
        // The solve overwrites its block with the answer, and ensure may have returned the
        // caller's own array, so the work is done on a copy.
        std::memcpy(x.mutable_data(), in.data(), sizeof(double) * static_cast<size_t>(in.size()));
        double *d = x.mutable_data();
        // The stride is the distance between rows in bytes, not in values: 3 columns of doubles
        // give 24.
        const int rc = run(f, [&] { return fn(l.fac, d, cols, sizeof(double) * cols, f.gainfo); });
        check_lu(rc);
        if (rc == VORN_LU_SINGULAR) return py::none();
        return x;
    }
    py::sequence rows = py::reinterpret_borrow<py::sequence>(b);
    if (py::len(rows) != static_cast<size_t>(n)) throw py::value_error("the block has the wrong number of rows");
    // Filled row by row, so entry (i, c) lies at slot i * cols + c: with 3 columns, row 2 and
    // column 1 are slot 7. A short or failing row leaves a partly filled block that releases what
    // it has.
    value_block block(f, static_cast<size_t>(n) * cols);
    for (int i = 0; i < n; ++i) {
        py::sequence row = py::reinterpret_borrow<py::sequence>(rows[i]);
        if (py::len(row) != static_cast<size_t>(cols)) throw py::value_error("a row of the block has the wrong length");
        for (int c = 0; c < cols; ++c) block.push(row[c]);
    }
    const size_t stride = f.vinfo->sizeof_value * cols;
    // Solved in place: the slots still own one value each afterwards, now the solution, so count
    // needs no change.
    const int rc = run(f, [&] { return fn(l.fac, block.bytes.get(), cols, stride, f.gainfo); });
    f.raise_kept();
    check_lu(rc);
    if (rc == VORN_LU_SINGULAR) return py::none();
    py::list out(n);
    for (int i = 0; i < n; ++i) {
        py::list row(cols);
        for (int c = 0; c < cols; ++c) row[c] = from_value(f, block.at(static_cast<size_t>(i) * cols + c), as_mpq);
        out[i] = row;
    }
    return out;
}

py::object lu_det(const lu &l, bool as_mpq) {
    if (l.n_rows != l.n_cols) throw py::value_error("the determinant needs a square matrix");
    field &f = *l.f;
    value_block det(f, 1);
    const int rc = run(f, [&] { return vorn_lu_determinant(l.fac, f.ginfo, det.at(0)); });
    check_lu(rc);
    // The determinant was written into raw storage, so the block has to be told that it now owns a
    // value. Done after the check for lack of memory and before raise_kept, whose exception must
    // release it.
    det.count = 1;
    f.raise_kept();
    return from_value(f, det.at(0), as_mpq);
}

matrix_ptr lu_kernel(const lu &l) {
    vorn_matrix *k = nullptr;
    check_lu(run(*l.f, [&] { return vorn_lu_kernel(l.fac, l.f->ginfo, &k); }));
    // A kernel matrix belongs to the same field as the factor and can be used with the original
    // matrix.
    auto out = std::make_shared<matrix>(l.f, k);
    l.f->raise_kept();
    return out;
}

py::object lu_inverse(const lu &l) {
    if (l.n_rows != l.n_cols) throw py::value_error("the inverse needs a square matrix");
    vorn_matrix *x = nullptr;
    const int rc = run(*l.f, [&] { return vorn_lu_inverse(l.fac, l.f->ginfo, &x); });
    check_lu(rc);
    // A singular factor gives None and not an exception, as in lu_solve; x is then not wrapped.
    if (rc == VORN_LU_SINGULAR) return py::none();
    auto out = std::make_shared<matrix>(l.f, x);
    l.f->raise_kept();
    return py::cast(out);
}

py::tuple lu_pivots(const lu &l) {
    // Sized before the call, as the library writes n_rows row entries and n_cols column entries
    // through these pointers.
    std::vector<int> r(static_cast<size_t>(l.n_rows)), c(static_cast<size_t>(l.n_cols));
    vorn_lu_pivots(l.fac, r.data(), c.data());
    auto to_list = [](const std::vector<int> &v) {
        py::list out(v.size());
        for (size_t i = 0; i < v.size(); ++i) out[i] = v[i];
        return out;
    };
    return py::make_tuple(to_list(r), to_list(c));
}

double lu_measure(const lu &l, int which) {
    if (l.f->k != kind::real) throw py::type_error("condition estimates are for doubles");
    if (l.n_rows != l.n_cols) throw py::value_error("condition estimates need a square matrix");
    double r = 0.0;
    // 0 selects the reciprocal condition estimate, 1 the same after equilibration, and other
    // values the pivot growth. The three share a signature, and each needs the original matrix
    // beside its factor.
    auto fn = which == 0 ? vorn_lu_rcond : which == 1 ? vorn_lu_rcond_equilibrated : vorn_lu_pivot_growth;
    check_lu(run(*l.f, [&] { return fn(l.fac, l.source->m, &r); }));
    return r;
}

py::tuple echelon(matrix_ptr a) {
    vorn_matrix *r = nullptr;
    int rank = 0;
    // Works directly from the matrix without an lu object. The null stands in the options' place,
    // so nothing is overridden here.
    check_lu(run(*a->f, [&] { return vorn_lu_echelon(a->m, a->f->ginfo, nullptr, &r, &rank); }));
    auto out = std::make_shared<matrix>(a->f, r);
    a->f->raise_kept();
    return py::make_tuple(out, rank);
}

// ---------------------------------------------------------------------------
// Exact algebra over Q
// ---------------------------------------------------------------------------

// The progress callback of the exact calls: with the GIL, Ctrl-C (and any
// exception of the caller's callback) stops the work; the exception is
// raised when the call returns.
struct exact_progress {
    // None means no callback; the signal check still runs.
    py::object callback;
    // Separates a stop caused by an exception from one the callback asked for by returning a true
    // value. The first is raised, while the second comes back as an ordinary status.
    bool failed = false;
};

int exact_progress_fn(void *context, const vorn_exact_progress *p) {
    auto &c = *static_cast<exact_progress *>(context);
    // The exact calls run with the GIL released, so it must be taken before the Python API is
    // used, and it is given back when this returns.
    py::gil_scoped_acquire gil;
    // Python's signal handlers do not run by themselves during a long library call. When one
    // raises, as Ctrl-C does, its exception is left pending for exact_call::result.
    if (PyErr_CheckSignals() != 0) {
        c.failed = true;
        return 1;
    }
    if (!c.callback.is_none()) {
        try {
            py::object r = c.callback(p->stage, p->steps, p->bits, p->bound_bits, p->prime);
            // None and false values mean go on, so a callback that merely prints need not return
            // anything. A true value stops the work without an exception.
            if (r.is_none() ? false : py::cast<bool>(r)) return 1;
        } catch (py::error_already_set &e) {
            // Puts the exception back as Python's pending error: a C++ exception must not travel
            // through the library's frames. result() picks it up after the call.
            e.restore();
            c.failed = true;
            return 1;
        }
    }
    return 0;
}

struct exact_call {
    // options holds the address of progress, so the object has to stay where it was built for the
    // length of the call. That is why copying is deleted below.
    vorn_exact_options options;
    vorn_exact_info info;
    exact_progress progress;
    // threads= above one: a thread executor for this call alone.
    vorn_executor *executor = nullptr;
    exact_call(bool certify, uint64_t seed, py::object callback, bool solve_singular, int threads) {
        if (threads < 1) throw py::value_error("threads must be at least 1");
        if (threads > 1 && !(executor = vorn_thread_executor_create(threads))) throw std::bad_alloc();
        vorn_exact_options_init(&options, sizeof options);
        options.executor = executor;
        options.certify = certify ? 1 : 0;
        options.seed = seed;
        options.singular = solve_singular ? VORN_EXACT_SINGULAR_SOLVE : VORN_EXACT_SINGULAR_REPORT;
        options.progress = exact_progress_fn;
        options.progress_context = &progress;
        progress.callback = std::move(callback);
        // Cleared so that info_dict has defined numbers to report even when the library stops
        // before filling them in.
        std::memset(&info, 0, sizeof info);
    }
    ~exact_call() { vorn_thread_executor_free(executor); }
    exact_call(const exact_call &) = delete;
    exact_call &operator=(const exact_call &) = delete;
    // Raises a kept exception or the lack of memory; the other results are
    // the caller's to read.
    int result(int rc) {
        // Comes before the look at rc: after a failing callback the library merely reports that it
        // was stopped, which would hide the reason. The GIL must be held again by now.
        if (progress.failed && PyErr_Occurred()) throw py::error_already_set();
        if (rc == VORN_EXACT_NO_MEMORY) throw std::bad_alloc();
        return rc;
    }
    // Built for failures as well as successes, so a caller can see how many primes and steps were
    // spent before a stop.
    py::dict info_dict() const {
        py::dict d;
        d["rank"] = info.rank;
        d["certified"] = info.certified != 0;
        d["error_probability"] = info.error_probability;
        d["primes"] = info.primes;
        d["steps"] = info.steps;
        d["max_bits"] = info.max_bits;
        return d;
    }
};

void check_rational(const matrix &a) {
    if (a.f->k != kind::rational) throw py::type_error("exact algebra needs a rational matrix");
}

// (status, solution rows or None, info)
py::tuple exact_solve(const matrix &a, py::object b, int cols, bool certify, uint64_t seed, py::object callback,
                      bool solve_singular, bool as_mpq, int threads) {
    // Must come first: the casts to mpq pointers below are valid only when the field's values are
    // mpq.
    check_rational(a);
    field &f = *a.f;
    py::sequence rows = py::reinterpret_borrow<py::sequence>(b);
    if (py::len(rows) != static_cast<size_t>(a.rows())) throw py::value_error("b must have one row per row of A");
    // The two blocks differ in size: b has a row per row of A, and x a row per column. For a 3 x 2
    // matrix and 4 right-hand sides that is 12 values in and 8 out.
    value_block in(f, static_cast<size_t>(a.rows()) * cols);
    for (int i = 0; i < a.rows(); ++i) {
        py::sequence row = py::reinterpret_borrow<py::sequence>(rows[i]);
        if (py::len(row) != static_cast<size_t>(cols)) throw py::value_error("a row of b has the wrong length");
        for (int c = 0; c < cols; ++c) in.push(row[c]);
    }
    value_block x(f, static_cast<size_t>(a.cols()) * cols);
    // The library assigns to existing mpq values, so they are initialised beforehand. The block
    // thus owns them whatever the outcome, and no count needs adjusting.
    for (size_t k = 0; k < static_cast<size_t>(a.cols()) * cols; ++k) x.push_zero();
    exact_call call(certify, seed, std::move(callback), solve_singular, threads);
    int rc;
    {
        // Released directly and not through run(), since the field is known to be rational. The
        // inner scope brings the GIL back before result() and the conversions.
        py::gil_scoped_release nogil;
        rc = vorn_exact_solve(a.m, static_cast<mpq_srcptr>(in.at(0)), cols, static_cast<mpq_ptr>(x.at(0)),
                              &call.options, &call.info);
    }
    rc = call.result(rc);
    // x is not read unless the status is OK; for another status the zeros it was filled with could
    // be mistaken for a solution.
    if (rc != VORN_EXACT_OK) return py::make_tuple(rc, py::none(), call.info_dict());
    py::list out(a.cols());
    for (int i = 0; i < a.cols(); ++i) {
        py::list row(cols);
        for (int c = 0; c < cols; ++c) row[c] = from_value(f, x.at(static_cast<size_t>(i) * cols + c), as_mpq);
        out[i] = row;
    }
    return py::make_tuple(rc, out, call.info_dict());
}

py::tuple exact_det(const matrix &a, bool certify, uint64_t seed, py::object callback, bool as_mpq, int threads) {
    check_rational(a);
    if (a.rows() != a.cols()) throw py::value_error("the determinant needs a square matrix");
    value_block det(*a.f, 1);
    // As in exact_solve, the result slot must hold an initialised mpq before the library assigns
    // to it.
    det.push_zero();
    exact_call call(certify, seed, std::move(callback), false, threads);
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = vorn_exact_determinant(a.m, static_cast<mpq_ptr>(det.at(0)), &call.options, &call.info);
    }
    rc = call.result(rc);
    return py::make_tuple(rc, rc == VORN_EXACT_OK ? from_value(*a.f, det.at(0), as_mpq) : py::none(),
                          call.info_dict());
}

py::tuple exact_rank(const matrix &a, bool certify, uint64_t seed, py::object callback, int threads) {
    check_rational(a);
    // The value handed back beside the status if the library does not write a rank, and one that
    // cannot be taken for a real rank.
    int rank = -1;
    exact_call call(certify, seed, std::move(callback), false, threads);
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = vorn_exact_rank(a.m, &rank, &call.options, &call.info);
    }
    rc = call.result(rc);
    return py::make_tuple(rc, rank, call.info_dict());
}

// The least-squares solution of a tall A of full column rank for a block of
// right-hand sides (doubles as a float64 array, rows of values otherwise):
// None when the augmented system is singular (A lacks full column rank, or
// modulo p A^T A is singular there).
py::object least_squares(const matrix &a, py::object b, int cols, bool as_mpq) {
    if (a.rows() < a.cols()) throw py::value_error("least squares needs at least as many rows as columns");
    field &f = *a.f;
    const int m = a.rows(), n = a.cols();
    const size_t size = f.vinfo->sizeof_value;
    // Both blocks are made up front, but x starts with count 0: its slots are raw memory that the
    // library fills.
    value_block in(f, static_cast<size_t>(m) * cols), x(f, static_cast<size_t>(n) * cols);
    if (f.k == kind::real) {
        auto arr = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(b);
        if (!arr || arr.size() != static_cast<py::ssize_t>(m) * cols) throw py::value_error("the block has the wrong size");
        // Doubles go through push as well, so in owns its values in the same way for each kind of
        // field.
        for (py::ssize_t k = 0; k < arr.size(); ++k) in.push(py::float_(arr.data()[k]));
    } else {
        py::sequence rows = py::reinterpret_borrow<py::sequence>(b);
        if (py::len(rows) != static_cast<size_t>(m)) throw py::value_error("the block has the wrong number of rows");
        for (int i = 0; i < m; ++i) {
            py::sequence row = py::reinterpret_borrow<py::sequence>(rows[i]);
            if (py::len(row) != static_cast<size_t>(cols)) throw py::value_error("a row of the block has the wrong length");
            for (int c = 0; c < cols; ++c) in.push(row[c]);
        }
    }
    const int rc = run(f, [&] {
        // Both strides are in bytes and equal, as the right-hand sides and the solution have cols
        // values per row: 2 columns of doubles give 16.
        return vorn_lu_least_squares(a.m, f.ginfo, f.gainfo, nullptr, in.at(0), cols, size * cols, x.at(0),
                                     size * cols, nullptr, 0);
    });
    // Claimed on success only: after a failure the slots may be raw, and releasing them would be
    // undefined. It precedes raise_kept so that an exception there releases the finished values.
    if (rc == VORN_LU_OK) x.count = static_cast<size_t>(n) * cols;  // the caller owns what was written
    f.raise_kept();
    check_lu(rc);
    if (rc == VORN_LU_SINGULAR) return py::none();
    if (f.k == kind::real) {
        py::array_t<double> out(static_cast<py::ssize_t>(n) * cols);
        std::memcpy(out.mutable_data(), x.at(0), sizeof(double) * static_cast<size_t>(n) * cols);
        return out;
    }
    py::list out(n);
    for (int i = 0; i < n; ++i) {
        py::list row(cols);
        for (int c = 0; c < cols; ++c) row[c] = from_value(f, x.at(static_cast<size_t>(i) * cols + c), as_mpq);
        out[i] = row;
    }
    return out;
}

// (status, kernel basis or None, info)
py::tuple exact_kernel(matrix_ptr a, uint64_t seed, py::object callback, int threads) {
    check_rational(*a);
    vorn_matrix *k = nullptr;
    // This call has no certify argument from Python and passes false.
    exact_call call(false, seed, std::move(callback), false, threads);
    int rc;
    {
        py::gil_scoped_release nogil;
        rc = vorn_exact_kernel(a->m, &k, &call.options, &call.info);
    }
    rc = call.result(rc);
    if (rc != VORN_EXACT_OK) return py::make_tuple(rc, py::none(), call.info_dict());
    // The matrix takes k over on success; the status, the basis and the info come back as in
    // exact_solve, with None for the basis otherwise.
    return py::make_tuple(rc, std::make_shared<matrix>(a->f, k), call.info_dict());
}

}  // namespace

PYBIND11_MODULE(_vorn, mod) {
    mod.doc() = "The compiled half of the vorn package: see vorn/__init__.py.";
    // The number packs three parts with two decimal digits for each of the last two: 10203 would
    // read as 1.2.3.
    const int v = vorn_version();
    mod.attr("library_version") = std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." +
                                  std::to_string(v % 100);

    // The shared_ptr holder lets Python and C++ own the same field, so a matrix stays usable after
    // Python drops its Field object. The functions bound below name no arguments and give no
    // defaults: callers pass each one by position.
    py::class_<field, field_ptr>(mod, "Field")
        .def_property_readonly("kind", [](const field &f) {
            switch (f.k) {
                case kind::real: return "double";
                case kind::rational: return "rational";
                case kind::object: return "object";
                case kind::modular: return "modular";
            }
            return "?";
        })
        .def_readonly("modulus", &field::modulus);
    mod.def("field_double", &field_double);
    mod.def("field_rational", &field_rational);
    mod.def("field_object", &field_object);
    mod.def("field_modular", &field_modular);

    // The holder matches matrix_ptr, which factor needs in order to keep the caller's matrix
    // inside the lu object.
    py::class_<matrix, matrix_ptr>(mod, "CMatrix")
        .def(py::init<field_ptr, int, int>())
        .def_property_readonly("rows", &matrix::rows)
        .def_property_readonly("cols", &matrix::cols)
        .def_property_readonly("nnz", [](const matrix &a) { return vorn_matrix_nnz(a.m); })
        .def_readonly("field", &matrix::f)
        .def("get", &matrix::get)
        .def("set", &matrix::set);
    mod.def("from_coo", &from_coo);
    mod.def("to_coo", &to_coo);
    mod.def("matmul", &matmul);
    mod.def("copy", &copy);
    mod.def("from_compressed", &from_compressed);
    mod.def("to_compressed", &to_compressed);
    mod.def("transpose", &transpose);
    mod.def("add", &add);
    mod.def("scale", &scale);
    mod.def("matvec", &matvec);
    // The format codes that from_compressed and to_compressed take, exported so that Python need
    // not repeat the numbers.
    mod.attr("CSC") = static_cast<int>(VORN_CSC);
    mod.attr("CSR") = static_cast<int>(VORN_CSR);
    mod.def("echelon", &echelon);

    // No constructor is bound: Python obtains a CLU from factor alone. The free functions become
    // methods because their first parameter is the lu.
    py::class_<lu, lu_ptr>(mod, "CLU")
        .def_readonly("rows", &lu::n_rows)
        .def_readonly("cols", &lu::n_cols)
        .def_readonly("singular_column", &lu::singular_col)
        .def_property_readonly("rank", [](const lu &l) { return vorn_lu_rank(l.fac); })
        .def_property_readonly("nnz", [](const lu &l) { return vorn_lu_nnz(l.fac); })
        .def("pivots", &lu_pivots)
        .def("solve", &lu_solve)
        .def("det", &lu_det)
        .def("kernel", &lu_kernel)
        .def("inverse", &lu_inverse)
        .def("measure", &lu_measure);
    mod.def("factor", &factor);

    mod.def("exact_solve", &exact_solve);
    mod.def("exact_det", &exact_det);
    mod.def("exact_rank", &exact_rank);
    mod.def("exact_kernel", &exact_kernel);
    mod.def("least_squares", &least_squares);
    // The exact functions return the library's status as the first item of their tuple; these
    // names let Python tell the outcomes apart. Lack of memory is missing from the list because
    // exact_call::result raises it.
    mod.attr("EXACT_OK") = static_cast<int>(VORN_EXACT_OK);
    mod.attr("EXACT_SINGULAR") = static_cast<int>(VORN_EXACT_SINGULAR);
    mod.attr("EXACT_INCONSISTENT") = static_cast<int>(VORN_EXACT_INCONSISTENT);
    mod.attr("EXACT_STOPPED") = static_cast<int>(VORN_EXACT_STOPPED);
}
