"""vorn: sparse linear algebra over doubles, exact rationals and any Python numbers.

    >>> import vorn
    >>> from fractions import Fraction
    >>> A = [[2, 1], [1, 3]]
    >>> vorn.solve(A, [1, 2], field="rational")
    [Fraction(1, 5), Fraction(3, 5)]

Fields (the `field=` argument):
  "double"    IEEE doubles; the LU pivots by magnitude (threshold pivoting).
  "rational"  exact rationals (GMP inside); values in as int, Fraction,
              gmpy2.mpq, float (its exact binary value) or text "p/q";
              out as Fraction, or gmpy2.mpq with out="mpq". solve, rank and
              det run libvorn_exact's modular methods (p-adic lifting,
              Chinese remaindering), checked exactly; rank and det state a
              chance of error unless certify=True proves them.
  object      any Python numbers (Fraction, SymPy numbers, gmpy2.mpq,
              finite-field elements, ...): arithmetic through their own
              operators, zero tested by `== 0`, any non-zero taken as a
              pivot (right for exact types; floating-point objects get no
              pivoting by size). Python ints come in as Fractions, since
              they would divide into floats.

Matrices come in as scipy.sparse matrices or arrays, numpy arrays, lists of
rows, dicts {(i, j): value} or vorn.Matrix. Misuse raises ValueError,
IndexError or TypeError; a singular system SingularMatrixError (a
ZeroDivisionError); an inconsistent one InconsistentSystemError (a
ValueError); lack of memory MemoryError. Exact calls return to Python
between their steps, so Ctrl-C stops them with KeyboardInterrupt.
"""

import numbers as _numbers
import secrets as _secrets
import sys as _sys
from fractions import Fraction as _Fraction

from . import _vorn

__version__ = _vorn.library_version
__all__ = [
    "Matrix", "LU", "GF", "SingularMatrixError", "InconsistentSystemError", "StoppedError",
    "solve", "lstsq", "rank", "det", "nullspace", "rref", "inv", "lu", "matmul",
]


class SingularMatrixError(ZeroDivisionError):
    """The matrix has no unique solution to give (rank below its columns)."""


class InconsistentSystemError(ValueError):
    """Some right-hand side has no solution at all."""


class StoppedError(RuntimeError):
    """A progress callback returned True and the work stopped."""


# ---------------------------------------------------------------------------
# Fields: one per kind, so that matrices made apart can meet in a product.
# ---------------------------------------------------------------------------

_FIELDS = {}


class GF:
    """The integers modulo a prime p below 2^63: vorn.GF(p), or "mod:P".

    Values in: integers (reduced modulo p) and fractions whose denominator
    p does not divide; out: ints in [0, p). Every non-zero is a pivot, so
    rank, determinant and kernel are exact over GF(p).
    """

    __slots__ = ("p",)

    def __init__(self, p):
        self.p = int(p)

    def __repr__(self):
        return f"vorn.GF({self.p})"

    def __eq__(self, other):
        return isinstance(other, GF) and other.p == self.p

    def __hash__(self):
        return hash(("GF", self.p))


def _field_of(field):
    if isinstance(field, _vorn.Field):
        return field
    if isinstance(field, str) and field.startswith("mod:"):
        try:
            field = GF(int(field[4:]))
        except ValueError:
            raise ValueError(f"bad field {field!r}: mod:P needs a prime P") from None
    if isinstance(field, GF):
        key = ("mod", field.p)
        if key not in _FIELDS:
            if not 2 <= field.p < 2**63:
                raise ValueError(f"GF(p) needs a prime p below 2^63, not {field.p}")
            _FIELDS[key] = _vorn.field_modular(field.p)
        return _FIELDS[key]
    key = field
    if field in (float, "double", "float", "real"):
        key = "double"
    elif field in (_Fraction, "rational", "Q", "fraction"):
        key = "rational"
    elif field in (object, "object"):
        key = "object"
    else:
        raise ValueError(f"unknown field {field!r} (use 'double', 'rational', vorn.GF(p) or object)")
    if key not in _FIELDS:
        _FIELDS[key] = {
            "double": _vorn.field_double,
            "rational": _vorn.field_rational,
            "object": lambda: _vorn.field_object(0, 1),
        }[key]()
    return _FIELDS[key]


def _is_exact_value(v):
    return isinstance(v, _Fraction) or type(v).__name__ == "mpq"


def _guess_field(values):
    for v in values:
        if _is_exact_value(v):
            return "rational"
    return "double"


def _as_mpq(out):
    if out not in ("fraction", "mpq"):
        raise ValueError("out must be 'fraction' or 'mpq'")
    return out == "mpq"


# ---------------------------------------------------------------------------
# Conversion of inputs to coordinates
# ---------------------------------------------------------------------------

def _coo(data, shape):
    """(n_rows, n_cols, rows, cols, values) of any accepted input."""
    import numpy as np

    if hasattr(data, "tocoo") and hasattr(data, "nnz"):  # scipy.sparse
        c = data.tocoo(copy=True)
        c.sum_duplicates()
        return c.shape[0], c.shape[1], c.row.astype(np.int64), c.col.astype(np.int64), c.data
    if isinstance(data, dict):
        if shape is None:
            rows = 1 + max((i for i, _ in data), default=-1)
            cols = 1 + max((j for _, j in data), default=-1)
            shape = (rows, cols)
        keys = list(data)
        r = np.fromiter((i for i, _ in keys), dtype=np.int64, count=len(keys))
        c = np.fromiter((j for _, j in keys), dtype=np.int64, count=len(keys))
        return shape[0], shape[1], r, c, [data[k] for k in keys]
    if isinstance(data, np.ndarray):
        if data.ndim != 2:
            raise ValueError("a matrix needs a two-dimensional array")
        r, c = np.nonzero(data)
        return data.shape[0], data.shape[1], r.astype(np.int64), c.astype(np.int64), data[r, c]
    rows = [list(row) for row in data]
    n_cols = len(rows[0]) if rows else (shape[1] if shape else 0)
    if any(len(row) != n_cols for row in rows):
        raise ValueError("the rows have different lengths")
    r, c, v = [], [], []
    for i, row in enumerate(rows):
        for j, x in enumerate(row):
            r.append(i), c.append(j), v.append(x)
    return len(rows), n_cols, np.array(r, dtype=np.int64), np.array(c, dtype=np.int64), v


class Matrix:
    """A sparse matrix over one field, stored by libvorn (non-zeros only).

    Matrix(data, field=None, shape=None): data is a scipy.sparse matrix or
    array, a numpy array, a list of rows, a dict {(i, j): value} or a Matrix.
    field None takes a Matrix's own, 'rational' when the values hold a
    Fraction or mpq, else 'double'.
    """

    __slots__ = ("_m",)

    def __init__(self, data, field=None, shape=None):
        if isinstance(data, Matrix):
            if field is None or _field_of(field) is data._m.field:
                self._m = _vorn.copy(data._m)
                return
            r, c, v = _vorn.to_coo(data._m, False)
            n_rows, n_cols = data.shape
        elif isinstance(data, _vorn.CMatrix):
            self._m = data
            return
        elif _compressed_doubles(data, field):
            # scipy's own arrays straight in, duplicates summed as scipy means them.
            kind = _vorn.CSC if data.format == "csc" else _vorn.CSR
            self._m = _vorn.from_compressed(_field_of("double"), kind, data.shape[0], data.shape[1],
                                            data.indptr, data.indices, data.data)
            return
        else:
            n_rows, n_cols, r, c, v = _coo(data, shape)
        if field is None:
            import numpy as np

            field = "double" if isinstance(v, np.ndarray) and v.dtype.kind in "fiub" else _guess_field(v)
        f = _field_of(field)
        if f.kind != "double" and hasattr(v, "dtype"):
            v = v.tolist()
        self._m = _vorn.from_coo(f, int(n_rows), int(n_cols), r, c, v)

    @classmethod
    def from_csr(cls, indptr, indices, values, shape, field=None):
        """From compressed-row arrays (duplicates: the later entry wins)."""
        import numpy as np

        indptr = np.asarray(indptr, dtype=np.int64)
        rows = np.repeat(np.arange(len(indptr) - 1, dtype=np.int64), np.diff(indptr))
        return cls._from_arrays(rows, np.asarray(indices, dtype=np.int64), values, shape, field)

    @classmethod
    def from_csc(cls, indptr, indices, values, shape, field=None):
        """From compressed-column arrays (duplicates: the later entry wins)."""
        import numpy as np

        indptr = np.asarray(indptr, dtype=np.int64)
        cols = np.repeat(np.arange(len(indptr) - 1, dtype=np.int64), np.diff(indptr))
        return cls._from_arrays(np.asarray(indices, dtype=np.int64), cols, values, shape, field)

    @classmethod
    def _from_arrays(cls, rows, cols, values, shape, field):
        if field is None:
            field = _guess_field(values) if not hasattr(values, "dtype") else "double"
        f = _field_of(field)
        if f.kind != "double" and hasattr(values, "tolist"):
            values = values.tolist()
        return cls(_vorn.from_coo(f, int(shape[0]), int(shape[1]), rows, cols, values))

    # --- what it is --------------------------------------------------------
    @property
    def shape(self):
        return (self._m.rows, self._m.cols)

    @property
    def nnz(self):
        return self._m.nnz

    @property
    def field(self):
        """'double', 'rational', 'object', or a vorn.GF(p)."""
        f = self._m.field
        return GF(f.modulus) if f.kind == "modular" else f.kind

    def __getitem__(self, key):
        i, j = key
        return self._m.get(_index(i, self._m.rows), _index(j, self._m.cols), False)

    def __setitem__(self, key, value):
        i, j = key
        self._m.set(_index(i, self._m.rows), _index(j, self._m.cols), value)

    def __matmul__(self, other):
        """A @ B for a Matrix B over the same field; A @ x for a vector x
        of doubles (y = A x by the library's matrix-vector product)."""
        if isinstance(other, Matrix):
            return Matrix(_vorn.matmul(self._m, other._m, 1))
        if self.field == "double":
            import numpy as np

            x = np.asarray(other, dtype=np.float64)
            if x.ndim == 1:
                return _vorn.matvec(self._m, x, False)
        return NotImplemented

    def __add__(self, other):
        if not isinstance(other, Matrix):
            return NotImplemented
        return Matrix(_vorn.add(self._m, other._m, 1, 1))

    def __sub__(self, other):
        if not isinstance(other, Matrix):
            return NotImplemented
        return Matrix(_vorn.add(self._m, other._m, 1, -1))

    def __neg__(self):
        return Matrix(_vorn.scale(self._m, -1))

    def __mul__(self, alpha):
        """Scaling by a value of the field (alpha * A and A * alpha)."""
        if isinstance(alpha, Matrix):
            return NotImplemented
        return Matrix(_vorn.scale(self._m, alpha))

    __rmul__ = __mul__

    def rmatvec(self, x):
        """A^T x for a vector x of doubles."""
        import numpy as np

        return _vorn.matvec(self._m, np.asarray(x, dtype=np.float64), True)

    @property
    def T(self):
        return Matrix(_vorn.transpose(self._m))

    def copy(self):
        return Matrix(_vorn.copy(self._m))

    def __repr__(self):
        return f"<vorn.Matrix {self.shape[0]} x {self.shape[1]} over {self.field}, {self.nnz} stored>"

    def __eq__(self, other):
        if not isinstance(other, Matrix):
            return NotImplemented
        return self.shape == other.shape and self.todict() == other.todict()

    __hash__ = None

    # --- out ---------------------------------------------------------------
    def coo(self, out="fraction"):
        """(rows, cols, values) in row-major order, as numpy index arrays."""
        return _vorn.to_coo(self._m, _as_mpq(out))

    def to_csr(self, out="fraction"):
        """(indptr, indices, values): compressed rows, columns ascending."""
        import numpy as np

        r, c, v = self.coo(out)
        indptr = np.zeros(self.shape[0] + 1, dtype=np.int64)
        np.cumsum(np.bincount(r, minlength=self.shape[0]), out=indptr[1:])
        return indptr, c, v

    def todict(self, out="fraction"):
        r, c, v = self.coo(out)
        return {(int(i), int(j)): x for i, j, x in zip(r, c, v)}

    def tolist(self, out="fraction"):
        zero = {"double": 0.0, "rational": _Fraction(0)}.get(self.field, 0) if isinstance(self.field, str) else 0
        rows = [[zero] * self.shape[1] for _ in range(self.shape[0])]
        for (i, j), x in self.todict(out).items():
            rows[i][j] = x
        return rows

    def toarray(self, out="fraction"):
        """A dense numpy array: float64 over doubles, of objects otherwise."""
        import numpy as np

        if self.field == "double" or isinstance(self.field, GF):
            a = np.zeros(self.shape, dtype=np.float64 if self.field == "double" else np.int64)
            r, c, v = self.coo()
            a[r, c] = v
            return a
        a = np.empty(self.shape, dtype=object)
        a[...] = 0 if self.field == "object" else (_Fraction(0) if out == "fraction" else _mpq(0))
        for (i, j), x in self.todict(out).items():
            a[i, j] = x
        return a

    def to_scipy(self, format="csr"):
        """A scipy.sparse matrix of doubles, or of int64 residues over GF(p)
        (rationals and objects cannot go there)."""
        import numpy as np
        import scipy.sparse as sp

        if self.field != "double" and not isinstance(self.field, GF):
            raise TypeError("scipy.sparse holds no exact values: use to_csr(), todict() or toarray()")
        if format in ("csr", "csc"):
            indptr, indices, values = _vorn.to_compressed(self._m, _vorn.CSC if format == "csc" else _vorn.CSR)
            cls = sp.csc_matrix if format == "csc" else sp.csr_matrix
            return cls((values, indices, indptr), shape=self.shape)
        r, c, v = self.coo()
        if isinstance(self.field, GF):
            v = np.array(v, dtype=np.int64)
        return sp.coo_matrix((v, (r, c)), shape=self.shape).asformat(format)

    def to_sympy(self):
        """A SymPy DomainMatrix over QQ (rational) or RR (double)."""
        from sympy import QQ, RR
        from sympy.polys.matrices import DomainMatrix

        domain = RR if self.field == "double" else QQ
        rows = {}
        for (i, j), x in self.todict().items():
            rows.setdefault(i, {})[j] = domain.convert(x)
        return DomainMatrix.from_dod(rows, self.shape, domain) if hasattr(DomainMatrix, "from_dod") else \
            DomainMatrix(rows, self.shape, domain)

    def lu(self, rank_revealing=None, *, threads=1):
        return lu(self, rank_revealing=rank_revealing, threads=threads)


def _compressed_doubles(data, field):
    if getattr(data, "format", None) not in ("csr", "csc") or not hasattr(data, "indptr"):
        return False
    if field is not None and _field_of(field).kind != "double":
        return False
    return data.dtype.kind in "fiub"


def _mpq(x):
    import gmpy2

    return gmpy2.mpq(x)


def _index(i, n):
    i = int(i)
    if i < 0:
        i += n
    if not 0 <= i < n:
        raise IndexError("index out of range")
    return i


def _matrix(A, field):
    if isinstance(A, Matrix) and (field is None or _field_of(field) is A._m.field):
        return A
    return Matrix(A, field=field)


# ---------------------------------------------------------------------------
# The LU
# ---------------------------------------------------------------------------

class LU:
    """A sparse LU factor P A Q = L U (see vorn.lu)."""

    __slots__ = ("_f", "_field")

    def __init__(self, handle, field):
        self._f = handle
        self._field = field

    @property
    def shape(self):
        return (self._f.rows, self._f.cols)

    @property
    def rank(self):
        return self._f.rank

    @property
    def nnz(self):
        return self._f.nnz

    def pivots(self):
        """(rows, cols): the pivot rows and columns in step order, then the rest."""
        return self._f.pivots()

    def solve(self, b, transpose=False, out="fraction", *, threads=1):
        """x with A x = b (A^T x = b with transpose); b a vector or a block.
        threads > 1 spreads the right-hand sides (or, for a block diagonal
        A, its blocks) over that many threads, with the same result."""
        if self.shape[0] != self.shape[1]:
            raise ValueError("solve needs a square factor")
        block, cols, vector = _block(b, self.shape[0], self._field.kind)
        x = self._f.solve(block, cols, transpose, _as_mpq(out), int(threads))
        if x is None:
            raise SingularMatrixError(f"the matrix has rank {self.rank}, below {self.shape[1]}")
        return _unblock(x, self.shape[0], cols, vector, self._field.kind)

    def det(self, out="fraction"):
        return self._f.det(_as_mpq(out))

    def kernel(self):
        """A basis of {x : A x = 0}, one column per column without a pivot."""
        return Matrix(self._f.kernel())

    def inverse(self):
        x = self._f.inverse()
        if x is None:
            raise SingularMatrixError("the matrix is singular")
        return Matrix(x)

    def rcond(self):
        """Doubles: estimated reciprocal 1-norm condition number."""
        return self._f.measure(0)

    def rcond_equilibrated(self):
        return self._f.measure(1)

    def pivot_growth(self):
        return self._f.measure(2)


def matmul(A, B, *, threads=1):
    """A @ B; threads > 1 spreads the rows over that many threads (doubles,
    rationals and GF(p); Python objects run on one), with the same result."""
    if not isinstance(A, Matrix) or not isinstance(B, Matrix):
        raise TypeError("matmul takes two vorn.Matrix")
    return Matrix(_vorn.matmul(A._m, B._m, int(threads)))


def lu(A, field=None, rank_revealing=None, ordering="auto", *, threads=1):
    """Factor A. rank_revealing (default: when A is not square) takes any
    shape and rank; otherwise a singular square A raises
    SingularMatrixError naming the column without a pivot. threads > 1
    factors the diagonal blocks of A's block triangular form on that many
    threads at once (not Python objects), with the same factor."""
    A = _matrix(A, field)
    square = A.shape[0] == A.shape[1]
    if rank_revealing is None:
        rank_revealing = not square
    orderings = {"colamd": 0, "natural": 1, "amd": 2, "auto": 3}
    if ordering not in orderings:
        raise ValueError(f"unknown ordering {ordering!r}")
    f, col = _vorn.factor(A._m, bool(rank_revealing), orderings[ordering], int(threads))
    if f is None:
        raise SingularMatrixError(f"column {col} has no acceptable pivot")
    return LU(f, A._m.field)


def _block(b, n, kind):
    """(block, cols, was_vector): doubles as a float64 array, rows otherwise."""
    import numpy as np

    if hasattr(b, "toarray") and hasattr(b, "nnz"):
        b = b.toarray()
    if kind == "double":
        a = np.asarray(b, dtype=np.float64)
        vector = a.ndim == 1
        if vector:
            a = a.reshape(-1, 1)
        if a.ndim != 2 or a.shape[0] != n:
            raise ValueError(f"the right-hand side needs {n} rows")
        return np.ascontiguousarray(a), a.shape[1], vector
    if isinstance(b, np.ndarray):
        b = b.tolist()
    b = list(b)
    vector = not b or not isinstance(b[0], (list, tuple)) and not hasattr(b[0], "__len__") or \
        isinstance(b[0], str)
    rows = [[x] for x in b] if vector else [list(r) for r in b]
    if len(rows) != n:
        raise ValueError(f"the right-hand side needs {n} rows")
    cols = len(rows[0]) if rows else 1
    return rows, cols, vector


def _unblock(x, n, cols, vector, kind):
    if kind == "double":
        x = x.reshape(n, cols)
        return x[:, 0].copy() if vector else x
    return [r[0] for r in x] if vector else x


# ---------------------------------------------------------------------------
# One-call functions
# ---------------------------------------------------------------------------

def _seed(seed):
    return _secrets.randbits(64) if seed is None else int(seed) & (2**64 - 1)


def _progress(progress):
    if progress is None or progress is False:
        return None
    if callable(progress):
        return progress
    stages = {0: "factor", 1: "lift", 2: "reconstruct", 3: "determinant"}

    def show(stage, steps, bits, bound_bits, prime):
        _sys.stderr.write(f"\rvorn: {stages.get(stage, stage)} {steps} steps, {bits:.0f} of at most "
                          f"{bound_bits:.0f} bits")
        _sys.stderr.flush()

    return show


def _exact_raise(rc, info, what):
    if rc == _vorn.EXACT_STOPPED:
        raise StoppedError(f"{what} stopped by its progress callback")
    if rc == _vorn.EXACT_SINGULAR:
        raise SingularMatrixError(f"the matrix has rank {info['rank']}: no unique solution")
    if rc == _vorn.EXACT_INCONSISTENT:
        raise InconsistentSystemError("the system has no solution")


def solve(A, b, field=None, *, certify=False, seed=None, progress=None, out="fraction", free=None, threads=1):
    """x with A x = b; b a vector or a block of several right-hand sides.

    Rational: any shape, by p-adic lifting (every answer checked by an exact
    residual); free="zero" solves a consistent system of lower rank with its
    free variables zero; threads=N spreads the reconstruction and the check
    of the solution over N threads, with the same answer. Double and object:
    a square A, by the sparse LU, factored and solved on `threads` threads
    (see lu and LU.solve).
    """
    if field is None and not isinstance(A, Matrix):
        probe = A.values() if isinstance(A, dict) else (x for row in A for x in row) \
            if isinstance(A, (list, tuple)) else ()
        field = _guess_field(probe)
    A = _matrix(A, field)
    if A.field != "rational":
        if free is not None:
            raise ValueError("free= is for rational systems")
        return lu(A, rank_revealing=False, threads=threads).solve(b, out=out, threads=threads)
    block, cols, vector = _block(b, A.shape[0], "rational")
    if free not in (None, "zero"):
        raise ValueError("free must be None or 'zero'")
    rc, x, info = _vorn.exact_solve(A._m, block, cols, bool(certify), _seed(seed), _progress(progress),
                                    free == "zero", _as_mpq(out), int(threads))
    _exact_raise(rc, info, "solve")
    return [r[0] for r in x] if vector else x


def lstsq(A, b, field=None, *, out="fraction"):
    """x minimising ||A x - b||_2 for a tall A of full column rank, by the
    library's LU of the augmented system [[I, A], [A^T, 0]] (refined over
    doubles; over Q the exact solution of A^T A x = A^T b). Raises
    SingularMatrixError when A lacks full column rank (over GF(p) when
    A^T A is singular there)."""
    if field is None and not isinstance(A, Matrix):
        probe = A.values() if isinstance(A, dict) else (x for row in A for x in row) \
            if isinstance(A, (list, tuple)) else ()
        field = _guess_field(probe)
    A = _matrix(A, field)
    block, cols, vector = _block(b, A.shape[0], A._m.field.kind)
    x = _vorn.least_squares(A._m, block, cols, _as_mpq(out))
    if x is None:
        raise SingularMatrixError("A lacks full column rank: no unique least-squares solution")
    return _unblock(x, A.shape[1], cols, vector, A._m.field.kind)


def rank(A, field=None, *, certify=False, seed=None, progress=None, info=False, threads=1):
    """The rank. Rational: modulo random primes with a stated chance of
    error, or proven with certify=True (info=True returns (rank, info));
    threads=N spreads each factorization modulo a prime over N threads,
    with the same answer and info."""
    A = _matrix(A, field)
    if A.field == "rational":
        rc, r, details = _vorn.exact_rank(A._m, bool(certify), _seed(seed), _progress(progress), int(threads))
        _exact_raise(rc, details, "rank")
        return (r, details) if info else r
    r = lu(A, rank_revealing=True).rank
    return (r, {"rank": r, "certified": A.field != "double"}) if info else r


def det(A, field=None, *, certify=False, seed=None, progress=None, out="fraction", info=False, threads=1):
    """The determinant of a square A (zero when singular). Rational:
    threads=N spreads its primes and its lifting over N threads, with the
    same answer and info."""
    A = _matrix(A, field)
    if A.shape[0] != A.shape[1]:
        raise ValueError("the determinant needs a square matrix")
    if A.field == "rational":
        rc, d, details = _vorn.exact_det(A._m, bool(certify), _seed(seed), _progress(progress), _as_mpq(out),
                                         int(threads))
        _exact_raise(rc, details, "det")
        return (d, details) if info else d
    d = lu(A, rank_revealing=True).det(out)
    return (d, {"certified": A.field != "double"}) if info else d


def nullspace(A, field=None, *, seed=None, progress=None, threads=1):
    """A basis of {x : A x = 0} as the columns of a Matrix. Rational: by
    libvorn_exact, each column scaled to coprime integers and the basis
    verified exactly (A K = 0); otherwise from the rank-revealing LU."""
    A = _matrix(A, field)
    if A.field == "rational":
        rc, k, info = _vorn.exact_kernel(A._m, _seed(seed), _progress(progress), int(threads))
        _exact_raise(rc, info, "nullspace")
        return Matrix(k)
    return lu(A, rank_revealing=True).kernel()


def rref(A, field=None):
    """(R, rank): the reduced row echelon form of A and its rank."""
    A = _matrix(A, field)
    r, k = _vorn.echelon(A._m)
    return Matrix(r), k


def inv(A, field=None):
    """The inverse of a non-singular square A, as a sparse Matrix."""
    A = _matrix(A, field)
    if A.shape[0] != A.shape[1]:
        raise ValueError("the inverse needs a square matrix")
    return lu(A, rank_revealing=True).inverse()
