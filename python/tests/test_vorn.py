"""The Python module against independent references: numpy and scipy for
doubles, Fraction arithmetic written out here for exact answers."""
import gc
import signal
import sys
from fractions import Fraction as F

import gmpy2
import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp
import scipy.sparse.linalg as spla

import vorn

A3 = [[2, 1, 0], [1, 3, 1], [0, 1, 4]]  # det 18
B3 = [1, 2, 3]
X3 = [F(1, 3), F(1, 3), F(2, 3)]


def exact_residual_is_zero(a, x, b):
    """b - A x over Fractions, A a dense list of rows, x and b vectors."""
    return all(sum(F(aij) * F(xj) for aij, xj in zip(row, x)) == F(bi) for row, bi in zip(a, b))


# ---------------------------------------------------------------------------
# Every input form and every field give the same answer.
# ---------------------------------------------------------------------------

INPUTS = {
    "list": lambda a: a,
    "dict": lambda a: {(i, j): v for i, row in enumerate(a) for j, v in enumerate(row) if v},
    "numpy": lambda a: np.array(a, dtype=float),
    "csr": lambda a: sp.csr_matrix(np.array(a, dtype=float)),
    "csc": lambda a: sp.csc_matrix(np.array(a, dtype=float)),
    "coo": lambda a: sp.coo_matrix(np.array(a, dtype=float)),
    "csr_array": lambda a: sp.csr_array(np.array(a, dtype=float)),
    "Matrix": lambda a: vorn.Matrix(a),
}


@pytest.mark.parametrize("form", INPUTS)
@pytest.mark.parametrize("field", ["double", "rational", object])
def test_solve_every_input_form_and_field(form, field):
    if field is object and form not in ("list", "dict", "Matrix"):
        pytest.skip("arrays of doubles hold floats, which divide as floats")
    a = [[F(v) for v in row] for row in A3] if field is object else A3
    x = vorn.solve(INPUTS[form](a), B3, field=field)
    if field == "double":
        np.testing.assert_allclose(x, [float(v) for v in X3], rtol=1e-14)
    else:
        assert [F(v) for v in x] == X3


def test_rational_values_in_every_form_and_out_as_fraction_or_mpq():
    # int, Fraction, gmpy2.mpq, float (exact binary value) and text.
    a = [[F(1, 3), gmpy2.mpq(1, 7)], [0.5, "2/5"]]
    b = [1, 2]
    x = vorn.solve(a, b, field="rational")
    assert all(isinstance(v, F) for v in x)
    dense = [[F(1, 3), F(1, 7)], [F(1, 2), F(2, 5)]]
    assert exact_residual_is_zero(dense, x, b)
    y = vorn.solve(a, b, field="rational", out="mpq")
    assert all(type(v).__name__ == "mpq" for v in y)
    assert [F(int(v.numerator), int(v.denominator)) for v in y] == x


EDGE = [2**63 - 1, 2**63, -(2**63), 2**64 - 1, 2**64, 2**64 + 1, -(2**127) + 1, F(1, 2**63), F(-3, 2**64 + 1)]


@pytest.mark.parametrize("v", EDGE, ids=str)
def test_edge_values_round_trip_and_solve_exactly(v):
    a = [[v, 1], [1, 1]] if v != 1 else [[2, 1], [1, 1]]
    m = vorn.Matrix(a, field="rational")
    assert m[0, 0] == F(v)
    x = vorn.solve(m, [1, 0])
    assert exact_residual_is_zero(a, x, [1, 0])
    assert vorn.det(m, certify=True) == F(v) - 1


def test_several_right_hand_sides_are_a_block():
    block = [[1, 0], [0, 1], [0, 0]]
    for field in ("double", "rational", object):
        x = vorn.solve([[F(v) for v in row] for row in A3], block, field=field)
        assert len(x) == 3 and len(x[0]) == 2
        for c in range(2):
            col = [F(float(x[i][c])) if field == "double" else F(x[i][c]) for i in range(3)]
            if field != "double":
                assert exact_residual_is_zero(A3, col, [r[c] for r in block])


# ---------------------------------------------------------------------------
# Real matrices beside scipy.
# ---------------------------------------------------------------------------

def test_real_matrix_double_solve_matches_scipy(data_dir):
    a = scipy.io.mmread(str(data_dir / "west0067.mtx")).tocsc()
    b = a @ np.ones(a.shape[0])
    x = vorn.solve(a, b)
    ref = spla.spsolve(a, b)
    np.testing.assert_allclose(x, ref, rtol=1e-8)
    f = vorn.lu(a)
    assert 0 < f.rcond() <= 1 and f.pivot_growth() >= 1 - 1e-12


def test_real_matrix_rational_solve_is_exact(data_dir):
    a = scipy.io.mmread(str(data_dir / "west0067.mtx")).tocsr()
    # The decimals as written: Fractions of the doubles' shortest text.
    exact = {(i, j): F(repr(v)) for i, j, v in zip(*sp.find(a))}
    b = [F(i + 1) for i in range(a.shape[0])]
    x = vorn.solve(exact, b, field="rational", seed=12345)
    dense = [[F(0)] * a.shape[1] for _ in range(a.shape[0])]
    for (i, j), v in exact.items():
        dense[i][j] = v
    assert exact_residual_is_zero(dense, x, b)


# ---------------------------------------------------------------------------
# Rank, determinant, kernel, echelon form, inverse.
# ---------------------------------------------------------------------------

DEFICIENT = [[1, 2, 1, 1], [1, 2, 3, 4], [3, 6, 7, 9]]  # rank 2


@pytest.mark.parametrize("field", ["rational", object, "double"])
def test_rank_kernel_and_echelon_of_a_deficient_matrix(field):
    assert vorn.rank(DEFICIENT, field=field) == 2
    k = vorn.nullspace(DEFICIENT, field=field)
    assert k.shape == (4, 2)
    if field == "rational":  # coprime integer columns
        assert all(F(v).denominator == 1 for v in k.todict().values())
    kd = k.toarray()
    product = np.array(DEFICIENT, dtype=object) @ kd
    assert all(abs(v) < 1e-12 if field == "double" else v == 0 for v in product.ravel())
    r, rk = vorn.rref(DEFICIENT, field=field)
    assert rk == 2
    if field != "double":
        assert [[F(v) for v in row] for row in r.tolist()] == [
            [1, 2, 0, F(-1, 2)], [0, 0, 1, F(3, 2)], [0, 0, 0, 0]]


def test_certified_rank_and_determinant_say_so():
    r, info = vorn.rank(DEFICIENT, field="rational", certify=True, info=True)
    assert r == 2 and info["certified"] and info["error_probability"] == 0
    d, info = vorn.det(A3, field="rational", certify=True, info=True)
    assert d == 18 and info["certified"]
    assert vorn.det([[1, 2], [2, 4]], field="rational", certify=True) == 0


def test_threads_give_the_same_answers_and_info():
    # Entries of 900 bits: the determinant's lifting goes in chains.
    import random
    rng = random.Random(5)
    n = 40
    big = [[0] * n for _ in range(n)]
    for i in range(n):
        for j in {i, rng.randrange(n), rng.randrange(n)}:
            big[i][j] = rng.getrandbits(900) | 1
    for kw in ({}, {"certify": True}):
        one = vorn.det(big, field="rational", seed=3, info=True, **kw)
        for threads in (2, 3, 8):
            assert vorn.det(big, field="rational", seed=3, info=True, threads=threads, **kw) == one
    assert vorn.rank(DEFICIENT, field="rational", seed=4, info=True, threads=4) == \
        vorn.rank(DEFICIENT, field="rational", seed=4, info=True)
    b = [rng.randrange(-99, 100) for _ in range(n)]
    assert vorn.solve(big, b, field="rational", seed=2, threads=3) == vorn.solve(big, b, field="rational", seed=2)
    assert vorn.nullspace(DEFICIENT, field="rational", seed=1, threads=2).tolist() == \
        vorn.nullspace(DEFICIENT, field="rational", seed=1).tolist()
    with pytest.raises(ValueError):
        vorn.det(A3, field="rational", threads=0)


def test_inverse_is_exact_and_singular_raises():
    x = vorn.inv(A3, field="rational")
    prod = (vorn.Matrix(A3, field="rational") @ x).tolist()
    assert prod == [[F(int(i == j)) for j in range(3)] for i in range(3)]
    with pytest.raises(vorn.SingularMatrixError):
        vorn.inv([[1, 2], [2, 4]], field="rational")


def test_lu_object_solves_both_ways_and_reports_rank():
    f = vorn.Matrix(A3, field="rational").lu()
    assert f.rank == 3 and f.det() == 18
    y = f.solve(B3, transpose=True)
    assert exact_residual_is_zero([list(r) for r in zip(*A3)], y, B3)
    g = vorn.lu(DEFICIENT, field="rational")
    assert g.shape == (3, 4) and g.rank == 2
    with pytest.raises(ValueError):
        g.solve([1, 2, 3])
    # The pivots are permutations whose first rank entries are a non-singular
    # square of the matrix.
    rows, cols = g.pivots()
    assert sorted(rows) == [0, 1, 2] and sorted(cols) == [0, 1, 2, 3]
    r = g.rank
    square = [[DEFICIENT[i][j] for j in cols[:r]] for i in rows[:r]]
    assert vorn.det(square, field="rational") != 0


# ---------------------------------------------------------------------------
# The Matrix type.
# ---------------------------------------------------------------------------

def test_matrix_products_transpose_and_conversions_agree_with_numpy():
    rng = np.random.default_rng(7)
    a = sp.random(30, 20, density=0.2, random_state=rng, format="csr")
    b = sp.random(20, 25, density=0.2, random_state=rng, format="csc")
    va, vb = vorn.Matrix(a), vorn.Matrix(b)
    np.testing.assert_allclose((va @ vb).toarray(), (a @ b).toarray(), rtol=1e-14)
    np.testing.assert_array_equal(va.T.toarray(), a.T.toarray())
    assert (va.to_scipy() != a).nnz == 0
    indptr, indices, values = va.to_csr()
    assert (sp.csr_matrix((values, indices, indptr), shape=a.shape) != a).nnz == 0
    again = vorn.Matrix.from_csr(indptr, indices, values, a.shape)
    assert again == va
    csc = a.tocsc()
    assert vorn.Matrix.from_csc(csc.indptr, csc.indices, csc.data, a.shape) == va
    assert va.nnz == a.nnz and va.shape == a.shape


def test_matrix_indexing_and_stored_zeros():
    m = vorn.Matrix({(0, 0): F(1, 2), (1, 2): F(0)}, shape=(2, 3), field="rational")
    assert m.nnz == 1  # a zero is never stored
    m[1, 1] = F(5, 3)
    m[0, 0] = 0
    assert m.nnz == 1 and m[1, 1] == F(5, 3) and m[-1, -2] == F(5, 3) and m[0, 0] == 0
    with pytest.raises(IndexError):
        m[2, 0]
    with pytest.raises(IndexError):
        m[0, 3] = 1
    assert "2 x 3" in repr(m)
    with pytest.raises(TypeError):
        m.to_scipy()


def test_products_refuse_mismatched_fields_and_shapes():
    with pytest.raises(TypeError):
        vorn.Matrix(A3, field="rational") @ vorn.Matrix(A3, field="double")
    with pytest.raises(ValueError):
        vorn.Matrix([[1, 2]]) @ vorn.Matrix([[1, 2]])


def test_to_sympy_domain_matrix():
    sympy = pytest.importorskip("sympy")
    d = vorn.Matrix(A3, field="rational").to_sympy()
    assert d.det() == 18
    assert d.domain == sympy.QQ


# ---------------------------------------------------------------------------
# Errors: exceptions, never an abort.
# ---------------------------------------------------------------------------

@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: vorn.solve([[1, 1], [1, 1]], [1, 2]), vorn.SingularMatrixError),
        (lambda: vorn.solve([[1, 1], [1, 1]], [1, 2], field="rational"), vorn.SingularMatrixError),
        (lambda: vorn.solve([[1, 1], [1, 1]], [1, 2], field=object), vorn.SingularMatrixError),
        (lambda: vorn.solve([[1], [1]], [1, 2], field="rational"), vorn.InconsistentSystemError),
        (lambda: vorn.solve([[1, 2]], [1]), ValueError),
        (lambda: vorn.solve(A3, [1, 2]), ValueError),
        (lambda: vorn.solve(A3, [1, 2], field="rational"), ValueError),
        (lambda: vorn.det([[1, 2]], field="rational"), ValueError),
        (lambda: vorn.Matrix([[1, 2], [3]]), ValueError),
        (lambda: vorn.Matrix({(0, 5): 1.0}, shape=(2, 2)), IndexError),
        (lambda: vorn.Matrix([[object()]], field="rational"), TypeError),
        (lambda: vorn.Matrix([[F(1), "x/y"]], field="rational"), ValueError),
        (lambda: vorn.solve(A3, B3, field="quaternion"), ValueError),
        (lambda: vorn.solve(A3, B3, field="rational", out="decimal"), ValueError),
        (lambda: vorn.lu(A3, ordering="random"), ValueError),
    ],
)
def test_misuse_raises(call, error):
    with pytest.raises(error):
        call()


def test_singular_is_a_zero_division_and_inconsistent_a_value_error():
    assert issubclass(vorn.SingularMatrixError, ZeroDivisionError)
    assert issubclass(vorn.InconsistentSystemError, ValueError)
    x = vorn.solve([[1, 1], [1, 1], [2, 2]], [1, 1, 2], field="rational", free="zero")
    assert x == [1, 0]


class Boom:
    """A number whose division raises: the error must come back as itself."""

    def __init__(self, v):
        self.v = F(v)

    def __eq__(self, other):
        return self.v == other

    def __mul__(self, o):
        return Boom(self.v * (o.v if isinstance(o, Boom) else o))

    def __sub__(self, o):
        return Boom(self.v - (o.v if isinstance(o, Boom) else o))

    def __truediv__(self, o):
        raise ArithmeticError("boom")


def test_an_operator_that_raises_comes_back_as_its_exception():
    a = vorn.Matrix([[Boom(2), Boom(1)], [Boom(1), Boom(3)]], field=object)
    with pytest.raises(ArithmeticError, match="boom"):
        vorn.solve(a, [Boom(1), Boom(2)])


def test_object_field_takes_ints_as_fractions():
    # ints would divide into floats and lose the exact rank without a word.
    a = [[3, 1, 2], [1, 1, 0], [4, 2, 2]]  # rank 2
    assert vorn.rank(a, field=object) == 2
    x = vorn.solve([[3, 1], [1, 2]], [1, 1], field=object)
    assert x == [F(1, 5), F(2, 5)] and all(isinstance(v, F) for v in x)


def test_object_values_are_released():
    sentinel = F(12345, 7)
    before = sys.getrefcount(sentinel)
    m = vorn.Matrix([[sentinel, 1], [1, sentinel]], field=object)
    f = m.lu()
    _ = f.solve([sentinel, sentinel])
    assert sys.getrefcount(sentinel) > before
    del m, f, _
    gc.collect()
    assert sys.getrefcount(sentinel) == before


# ---------------------------------------------------------------------------
# Stopping a long exact call.
# ---------------------------------------------------------------------------

def _lifting_system(n=40):
    import random

    rng = random.Random(3)
    a = {(i, j): rng.randint(-10**30, 10**30) for i in range(n) for j in range(n) if rng.random() < 0.3}
    for i in range(n):
        a[(i, i)] = 10**40 + i
    return a, [rng.randint(-10**30, 10**30) for _ in range(n)]


def test_ctrl_c_interrupts_an_exact_solve():
    a, b = _lifting_system()
    calls = []

    def interrupt(*progress):
        calls.append(progress)
        if len(calls) == 2:
            signal.raise_signal(signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        vorn.solve(a, b, field="rational", progress=interrupt)
    # The same system solves when nothing interrupts it.
    x = vorn.solve(a, b, field="rational")
    assert len(x) == len(b)


def test_a_callback_that_asks_to_stop_raises_stopped_and_its_own_errors_propagate():
    a, b = _lifting_system()
    with pytest.raises(vorn.StoppedError):
        vorn.solve(a, b, field="rational", progress=lambda *p: True)

    def fails(*p):
        raise LookupError("from the callback")

    with pytest.raises(LookupError):
        vorn.solve(a, b, field="rational", progress=fails)


def test_seeds_are_drawn_afresh_unless_given():
    a, b = _lifting_system(12)
    _, i1 = vorn.rank(a, field="rational", info=True)
    _, i2 = vorn.rank(a, field="rational", info=True, seed=99)
    _, i3 = vorn.rank(a, field="rational", info=True, seed=99)
    assert i2 == i3
    assert i1["rank"] == i2["rank"] == 12


def test_version():
    assert vorn.__version__.count(".") == 2


# ---------------------------------------------------------------------------
# GF(p): the library's ready modular type.
# ---------------------------------------------------------------------------

PRIMES = [2, 3, 1000003, 2**61 - 1, 9223372036854775783]  # the last is the largest below 2^63


@pytest.mark.parametrize("p", PRIMES)
def test_gf_solve_rank_det_and_kernel_agree_with_fractions(p):
    field = vorn.GF(p)
    a = [[2, 1, 0], [1, 3, 1], [0, 1, 4]]
    d = vorn.det(a, field=field)
    assert d == 18 % p
    if d:
        x = vorn.solve(a, [1, 2, 3], field=field)
        # x = (1/3, 1/3, 2/3) over Q, read modulo p.
        assert x == [F(1, 3).numerator * pow(3, -1, p) % p] * 2 + [2 * pow(3, -1, p) % p]
    assert vorn.rank(DEFICIENT, field=field) == (2 if p != 2 else 2)
    k = vorn.nullspace(DEFICIENT, field=field)
    prod = [[sum(DEFICIENT[i][j] * k[j, c] for j in range(4)) % p for c in range(k.shape[1])] for i in range(3)]
    assert all(v == 0 for row in prod for v in row)


def test_gf_values_in_and_out():
    p = 1000003
    m = vorn.Matrix([[-1, F(1, 2)], [2**70, p]], field=f"mod:{p}")
    assert m.field == vorn.GF(p)
    assert m[0, 0] == p - 1 and m[0, 1] == pow(2, -1, p) and m[1, 0] == pow(2, 70, p)
    assert m.nnz == 3  # p itself is zero
    s = m.to_scipy()
    assert s.dtype == np.int64 and s[0, 0] == p - 1
    with pytest.raises(ValueError):
        vorn.Matrix([[F(1, p)]], field=vorn.GF(p))  # no inverse of p modulo p
    with pytest.raises(TypeError):
        vorn.Matrix([[0.5]], field=vorn.GF(p))


@pytest.mark.parametrize("bad", [1, 4, 1000001, 2**63 + 29, "mod:x"])
def test_gf_refuses_what_is_not_a_prime_below_2_63(bad):
    with pytest.raises(ValueError):
        vorn.Matrix([[1]], field=bad if isinstance(bad, str) else vorn.GF(bad))


def test_compressed_doubles_in_and_out_and_the_dense_product():
    rng = np.random.default_rng(11)
    a = sp.random(40, 30, density=0.15, random_state=rng, format="csr")
    # Duplicates, unsorted indices and 64-bit indices, as scipy allows them.
    dup = sp.csr_matrix((np.array([1.0, 2.0, 3.0]), np.array([2, 0, 2]), np.array([0, 3, 3])), shape=(2, 3))
    assert vorn.Matrix(dup).todict() == {(0, 0): 2.0, (0, 2): 4.0}
    wide = a.copy()
    wide.indices = wide.indices.astype(np.int64)
    wide.indptr = wide.indptr.astype(np.int64)
    for m in (a, a.tocsc(), wide):
        v = vorn.Matrix(m)
        assert (v.to_scipy("csr") != a).nnz == 0 and (v.to_scipy("csc") != a).nnz == 0
    v = vorn.Matrix(a)
    x = rng.standard_normal(30)
    np.testing.assert_allclose(v @ x, a @ x, rtol=1e-14)
    y = rng.standard_normal(40)
    np.testing.assert_allclose(v.rmatvec(y), a.T @ y, rtol=1e-14)
    with pytest.raises(ValueError):
        v @ np.ones(29)
    bad = sp.csr_matrix((np.array([1.0]), np.array([0]), np.array([0, 1])), shape=(1, 1))
    bad.indices[0] = 5
    with pytest.raises(IndexError):
        vorn.Matrix(bad)


@pytest.mark.parametrize("field", ["double", "rational", vorn.GF(1000003), object])
def test_threaded_products_equal_the_serial_one(field):
    rng = np.random.default_rng(5)
    a = sp.random(60, 50, density=0.2, random_state=rng, format="csr")
    b = sp.random(50, 40, density=0.2, random_state=rng, format="csr")
    to = (lambda m: m) if field == "double" else (lambda m: {(int(i), int(j)): int(v * 100) for i, j, v in zip(*sp.find(m))})
    va = vorn.Matrix(to(a), field=field, shape=a.shape)
    vb = vorn.Matrix(to(b), field=field, shape=b.shape)
    serial = vorn.matmul(va, vb)
    for threads in (2, 3, 8):
        assert vorn.matmul(va, vb, threads=threads).todict() == serial.todict()
    with pytest.raises(ValueError):
        vorn.matmul(va, vb, threads=0)


@pytest.mark.parametrize("field", ["double", vorn.GF(1000003)])
def test_threaded_lu_and_solves_equal_the_serial_ones(field):
    # 1,500 blocks of 4 with entries above them: pieces of blocks to factor,
    # pieces of right-hand sides to solve.
    rng = np.random.default_rng(3)
    n = 6000
    entries = {}
    for b in range(0, n, 4):
        for i in range(b, b + 4):
            for j in range(b, b + 4):
                if i == j or rng.random() < 0.5:
                    entries[(i, j)] = int(rng.integers(1, 9)) + (20 if i == j else 0)
        if b:
            entries[(int(rng.integers(0, b)), b)] = 1
    a = vorn.Matrix(entries, field=field, shape=(n, n))
    rhs = [[(i * 7 + c) % 11 for c in range(40)] for i in range(n)]
    serial_f = vorn.lu(a)
    serial = serial_f.solve(rhs)
    for threads in (2, 3, 8):
        f = vorn.lu(a, threads=threads)
        assert f.nnz == serial_f.nnz
        x = f.solve(rhs, threads=threads)
        assert (np.array_equal(x, serial) if field == "double" else x == serial)
    with pytest.raises(ValueError):
        vorn.lu(a, threads=0)


@pytest.mark.parametrize("field", ["double", "rational", vorn.GF(101), object])
def test_sums_differences_and_scaling_agree_with_a_dense_model(field):
    a = [[1, 0, 2], [0, 3, 0]]
    b = [[4, 0, -2], [5, -3, 0]]
    A, B = vorn.Matrix(a, field=field), vorn.Matrix(b, field=field)
    p = 101 if isinstance(field, vorn.GF) else None
    norm = (lambda v: v % p) if p else (lambda v: v)
    dense = lambda m: [[norm(F(x)) if p is None else x for x in row] for row in m.tolist()]
    expect = lambda rows: [[norm(F(x)) if p is None else norm(x) for x in row] for row in rows]
    assert dense(A + B) == expect([[5, 0, 0], [5, 0, 0]])
    assert (A + B).nnz == 2  # cancellations are not stored
    assert dense(A - B) == expect([[-3, 0, 4], [-5, 6, 0]])
    assert dense(3 * A) == expect([[3, 0, 6], [0, 9, 0]]) and dense(A * 3) == dense(3 * A)
    assert dense(-A) == expect([[-1, 0, -2], [0, -3, 0]])
    with pytest.raises(ValueError):
        A + vorn.Matrix([[1]], field=field)


def test_the_tour_example_runs(capsys):
    import pathlib
    import runpy

    runpy.run_path(str(pathlib.Path(__file__).resolve().parents[1] / "examples" / "tour.py"), run_name="__main__")
    out = capsys.readouterr().out
    assert "over Q:  x = [Fraction(" in out and "rank mod 2 = 2" in out


def test_least_squares_beside_numpy_and_exactly_over_q(data_dir):
    a = scipy.io.mmread(str(data_dir / "well1033.mtx")).tocsr()
    b = np.sin(np.arange(a.shape[0]))
    x = vorn.lstsq(a, b)
    ref = np.linalg.lstsq(a.toarray(), b, rcond=None)[0]
    r, rr = b - a @ x, b - a @ ref
    assert np.linalg.norm(a.T @ r) <= 10 * np.linalg.norm(a.T @ rr) + 1e-15
    # Over Q: the normal equations hold exactly.
    t = [[1, 2], [3, 4], [5, 7]]
    y = vorn.lstsq(t, [1, 0, 2], field="rational")
    res = [F(bi) - sum(F(aij) * yj for aij, yj in zip(row, y)) for row, bi in zip(t, [1, 0, 2])]
    assert all(sum(F(t[i][j]) * res[i] for i in range(3)) == 0 for j in range(2))
    with pytest.raises(vorn.SingularMatrixError):
        vorn.lstsq([[1, 2], [2, 4], [3, 6]], [1, 2, 3], field="rational")
    with pytest.raises(vorn.SingularMatrixError):  # A^T A = 2 = 0 modulo 2
        vorn.lstsq([[1], [1]], [1, 0], field=vorn.GF(2))
    with pytest.raises(ValueError):
        vorn.lstsq([[1, 2]], [1])
